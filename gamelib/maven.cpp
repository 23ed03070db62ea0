/*
 * Parses maven coordinates into a struct and builds from it a repository path and a key without
 * the version; bad text gives an empty optional, and the builders use the fields unchecked.
 */
#include "gamelib/maven.h"

#include <vector>

namespace varnel::gamelib {

std::optional<MavenName> parseMavenName(std::string_view text) {
    MavenName name;
    // The extension goes first, so "g:a:1:x@zip" leaves the four parts of "g:a:1:x"; an "@" with
    // nothing after it is refused.
    const auto at = text.find('@');
    if (at != std::string_view::npos) {
        name.extension = std::string(text.substr(at + 1));
        text = text.substr(0, at);
        if (name.extension.empty()) {
            return std::nullopt;
        }
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        // Without another colon the count is npos and takes the rest, so "g:a:" ends with an empty
        // third part, which the check below refuses.
        parts.emplace_back(
            text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (parts.size() < 3 || parts.size() > 4) {
        return std::nullopt;
    }
    for (const auto& part : parts) {
        if (part.empty()) {
            return std::nullopt;
        }
    }
    name.group = parts[0];
    name.artifact = parts[1];
    name.version = parts[2];
    if (parts.size() == 4) {
        name.classifier = parts[3];
    }
    return name;
}

std::string mavenPath(const MavenName& name) {
    std::string group = name.group;
    for (char& c : group) {
        if (c == '.') {
            c = '/';
        }
    }
    std::string file = name.artifact + "-" + name.version;
    if (!name.classifier.empty()) {
        file += "-" + name.classifier;
    }
    file += "." + name.extension;
    return group + "/" + name.artifact + "/" + name.version + "/" + file;
}

std::string mavenKey(const MavenName& name) {
    std::string key = name.group + ":" + name.artifact;
    if (!name.classifier.empty()) {
        key += ":" + name.classifier;
    }
    return key;
}

}  // namespace varnel::gamelib
