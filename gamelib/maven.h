#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::gamelib {

// A maven coordinate "group:artifact:version[:classifier][@extension]".
struct MavenName {
    std::string group;
    std::string artifact;
    std::string version;
    std::string classifier;
    std::string extension = "jar";
};

std::optional<MavenName> parseMavenName(std::string_view text);

// The repository path: group with dots as folders, then artifact/version/file name.
std::string mavenPath(const MavenName& name);

// What identifies one library across versions: group:artifact, plus :classifier when it has one.
std::string mavenKey(const MavenName& name);

}  // namespace varnel::gamelib
