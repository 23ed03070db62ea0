/*
 * Loads a version's JSON, merges it with the versions it inherits from and lists the library files
 * it needs on a host. loadVersion follows "inheritsFrom" to the last ancestor, then folds the
 * documents together from there back to the requested version with mergeVersionJson. libraryFiles
 * works on such a merged document: it filters by rules and turns the libraries left into plain
 * files, natives files or both. Library paths are checked before they are returned, and download
 * addresses pass through secureUrl.
 */
#include "gamelib/version_json.h"

#include <set>
#include <stdexcept>

#include "common/files.h"
#include "gamelib/maven.h"
#include "gamelib/rules.h"
#include "gamelib/safe_path.h"

namespace varnel::gamelib {

using nlohmann::json;

namespace {

// The key leaves out the version, so a child's "g:a:2" takes the place of a parent's "g:a:1". A
// name that does not parse is its own key.
std::string libraryKey(const json& library) {
    std::string key;
    const auto name = library.find("name");
    if (name != library.end() && name->is_string()) {
        const auto parsed = parseMavenName(name->get<std::string>());
        key = parsed ? mavenKey(*parsed) : name->get<std::string>();
    }
    // A natives entry shares its name with the plain jar of the same library; both are needed.
    if (library.contains("natives")) {
        key += "#natives";
    }
    return key;
}

// The pointer refers into object, so it must not be used after object is changed or gone.
const json* objectAt(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::string textAt(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Fields that are absent or of the wrong type leave file as it was; an empty sha1 counts as none.
void readChecksum(const json& from, LibraryFile& file) {
    const auto sha1 = from.find("sha1");
    if (sha1 != from.end() && sha1->is_string() && !sha1->get<std::string>().empty()) {
        file.sha1 = sha1->get<std::string>();
    }
    const auto size = from.find("size");
    if (size != from.end() && size->is_number_unsigned()) {
        file.size = size->get<std::uint64_t>();
    }
}

// A library named only by its maven coordinate, fetched from its repository (or Mojang's).
LibraryFile fromRepository(const json& library, const MavenName& name) {
    LibraryFile file;
    file.path = mavenPath(name);
    std::string base = textAt(library, "url");
    if (base.empty()) {
        base = LIBRARIES_BASE;
    }
    // The path is appended directly and has no leading slash, so the base must end in one.
    if (base.back() != '/') {
        base += '/';
    }
    file.url = secureUrl(base) + file.path;
    readChecksum(library, file);
    return file;
}

LibraryFile fromDownload(const json& download, const std::optional<MavenName>& name) {
    LibraryFile file;
    file.path = textAt(download, "path");
    // With neither a path nor a name the path stays empty, and checkPath then refuses it.
    if (file.path.empty() && name) {
        file.path = mavenPath(*name);
    }
    file.url = secureUrl(textAt(download, "url"));
    readChecksum(download, file);
    return file;
}

void checkPath(const LibraryFile& file) {
    if (!isSafeRelativePath(file.path)) {
        throw UnsafePathError("unsafe library path: " + file.path);
    }
}

bool is64Bit(const HostSystem& host) {
    return host.arch == "x86_64" || host.arch == "arm64";
}

}  // namespace

std::string secureUrl(const std::string& url) {
    if (url.empty() || url.rfind("https://", 0) == 0) {
        return url;
    }
    if (url.rfind("http://", 0) == 0) {
        return "https://" + url.substr(7);
    }
    throw std::runtime_error("unsupported download address: " + url);
}

json readVersionFile(const std::filesystem::path& gameDirectory, const std::string& id) {
    if (!isPlainName(id)) {
        throw UnsafePathError("bad version id: " + id);
    }
    const auto file = gameDirectory / "versions" / pathFromUtf8(id) / pathFromUtf8(id + ".json");
    std::string text;
    try {
        text = readFile(file);
    } catch (const std::exception&) {
        throw std::runtime_error("version " + id + " is not installed");
    }
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        throw std::runtime_error("version " + id + " has a broken JSON file");
    }
    return parsed;
}

// Starts from the parent and lays the child over it: arrays are joined, objects merged one level
// deep, and otherwise the child's value wins. Libraries are handled apart, because they are
// matched by key.
json mergeVersionJson(const json& child, const json& parent) {
    json merged = parent;
    for (const auto& [key, value] : child.items()) {
        if (key == "libraries") {
            continue;
        }
        const auto old = merged.find(key);
        if (old == merged.end()) {
            merged[key] = value;
        } else if (value.is_array() && old->is_array()) {
            // Top-level arrays put the child first: child [1] and parent [2] give [1, 2].
            json joined = value;
            joined.insert(joined.end(), old->begin(), old->end());
            *old = std::move(joined);
        } else if (value.is_object() && old->is_object()) {
            for (const auto& [subKey, subValue] : value.items()) {
                // A new subKey is created as null here and then assigned. Nested arrays run the
                // other way from top-level ones: parent [2] and child [1] give [2, 1].
                auto& target = (*old)[subKey];
                if (subValue.is_array() && target.is_array()) {
                    target.insert(target.end(), subValue.begin(), subValue.end());
                } else {
                    target = subValue;
                }
            }
        } else {
            *old = value;
        }
    }

    json libraries = json::array();
    std::set<std::string> seen;
    for (const auto* source : {&child, &parent}) {
        const auto list = source->find("libraries");
        if (list == source->end() || !list->is_array()) {
            continue;
        }
        const bool fromChild = source == &child;
        for (const auto& library : *list) {
            if (!library.is_object()) {
                continue;
            }
            const auto key = libraryKey(library);
            // Child keys alone are recorded, so entries that share a key within the child or
            // within the parent all stay, for example two with different rules.
            if (!fromChild && seen.count(key) != 0) {
                continue;
            }
            if (fromChild) {
                seen.insert(key);
            }
            libraries.push_back(library);
        }
    }
    merged["libraries"] = std::move(libraries);
    merged.erase("inheritsFrom");
    return merged;
}

LoadedVersion loadVersion(const std::filesystem::path& gameDirectory, const std::string& id,
                          const std::function<void(const std::string&)>& beforeRead) {
    LoadedVersion loaded;
    std::vector<json> files;
    std::string current = id;
    while (true) {
        // Tested before the read, so "a" inheriting "b" inheriting "a" throws on the third step
        // and does not loop for ever.
        for (const auto& seen : loaded.chain) {
            if (seen == current) {
                throw std::runtime_error("version " + id + " inherits from itself through " +
                                         current);
            }
        }
        // Runs before the file is opened, so a file the callback puts in place is found.
        if (beforeRead) {
            beforeRead(current);
        }
        files.push_back(readVersionFile(gameDirectory, current));
        loaded.chain.push_back(current);
        const auto parent = files.back().find("inheritsFrom");
        if (parent == files.back().end()) {
            break;
        }
        if (!parent->is_string()) {
            throw std::runtime_error("version " + current + " has a broken inheritsFrom");
        }
        current = parent->get<std::string>();
    }

    loaded.merged = files.back();
    loaded.merged.erase("inheritsFrom");
    // files runs from the requested version to the oldest ancestor. With three files i takes 1 and
    // then 0, so the nearer version overrides; with one file the body does not run.
    for (size_t i = files.size() - 1; i-- > 0;) {
        loaded.merged = mergeVersionJson(files[i], loaded.merged);
    }
    loaded.merged["id"] = id;

    // The jar comes from the nearest version that ships one, unless "jar" names it.
    loaded.clientJarId = textAt(loaded.merged, "jar");
    // The separate files are searched because the merged JSON no longer shows which version its
    // "downloads" came from.
    for (size_t i = 0; loaded.clientJarId.empty() && i < files.size(); ++i) {
        const auto* downloads = objectAt(files[i], "downloads");
        if (downloads != nullptr && objectAt(*downloads, "client") != nullptr) {
            loaded.clientJarId = loaded.chain[i];
        }
    }
    if (loaded.clientJarId.empty()) {
        loaded.clientJarId = id;
    }
    // The id may come from the "jar" text in the JSON, so it needs the same check as a version id.
    if (!isPlainName(loaded.clientJarId)) {
        throw UnsafePathError("bad jar id: " + loaded.clientJarId);
    }
    return loaded;
}

std::vector<LibraryFile> libraryFiles(const json& merged, const HostSystem& host) {
    std::vector<LibraryFile> files;
    const auto list = merged.find("libraries");
    if (list == merged.end() || !list->is_array()) {
        return files;
    }
    for (const auto& library : *list) {
        if (!library.is_object()) {
            continue;
        }
        // Absent rules are passed as null, which allows. No features are given, so a rule that
        // wants one on does not apply.
        if (!rulesAllow(library.contains("rules") ? library["rules"] : json(), host, {})) {
            continue;
        }
        const auto nameText = textAt(library, "name");
        const auto name = parseMavenName(nameText);
        const auto* downloads = objectAt(library, "downloads");
        const auto* artifact = downloads != nullptr ? objectAt(*downloads, "artifact") : nullptr;
        const auto* natives = objectAt(library, "natives");

        if (artifact != nullptr) {
            files.push_back(fromDownload(*artifact, name));
            checkPath(files.back());
        } else if (natives == nullptr && name) {
            // A library with natives but no artifact gets no plain jar; its coordinate may still
            // serve for the natives file below.
            files.push_back(fromRepository(library, *name));
            checkPath(files.back());
        }

        if (natives == nullptr) {
            continue;
        }
        std::string classifier = textAt(*natives, host.osName.c_str());
        if (classifier.empty()) {
            continue;  // no natives for this OS
        }
        const auto arch = classifier.find("${arch}");
        if (arch != std::string::npos) {
            // 7 is the length of "${arch}": "x-${arch}" becomes "x-64" on x86_64.
            classifier.replace(arch, 7, is64Bit(host) ? "64" : "32");
        }
        const auto* classifiers =
            downloads != nullptr ? objectAt(*downloads, "classifiers") : nullptr;
        const auto* download =
            classifiers != nullptr ? objectAt(*classifiers, classifier.c_str()) : nullptr;
        LibraryFile native;
        if (download != nullptr) {
            // The name is held back because its path would be that of the plain jar, and the two
            // files would collide.
            native = fromDownload(*download, std::nullopt);
        } else if (name) {
            auto withClassifier = *name;
            withClassifier.classifier = classifier;
            json plain = library;
            plain.erase("sha1");  // the checksum given beside the name is the plain jar's
            plain.erase("size");
            native = fromRepository(plain, withClassifier);
        } else {
            continue;
        }
        native.extract = true;
        if (const auto* extract = objectAt(library, "extract")) {
            const auto exclude = extract->find("exclude");
            if (exclude != extract->end() && exclude->is_array()) {
                for (const auto& prefix : *exclude) {
                    if (prefix.is_string()) {
                        native.excludes.push_back(prefix.get<std::string>());
                    }
                }
            }
        }
        checkPath(native);
        files.push_back(std::move(native));
    }
    return files;
}

}  // namespace varnel::gamelib
