#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gamelib/host.h"

namespace varnel::gamelib {

inline constexpr const char* LIBRARIES_BASE = "https://libraries.minecraft.net/";

// The upstream URL to fetch: https as it is, http upgraded to https (old loader JSONs still
// name http repositories, and every upstream is served over https), empty when there is none.
// Throws std::runtime_error for any other scheme.
std::string secureUrl(const std::string& url);

// Reads versions/<id>/<id>.json as a JSON object; throws std::runtime_error when the id is not
// a plain folder name, the file is missing, or it does not parse as an object.
nlohmann::json readVersionFile(const std::filesystem::path& gameDirectory, const std::string& id);

// Applies child (a loader's version JSON) over its parent: the child's libraries first, then
// the parent's that the child does not bring (by group:artifact(:classifier)); argument lists
// are appended to the parent's; any other value of the child replaces the parent's.
nlohmann::json mergeVersionJson(const nlohmann::json& child, const nlohmann::json& parent);

struct LoadedVersion {
    nlohmann::json merged;           // the whole chain merged; no inheritsFrom left
    std::vector<std::string> chain;  // the ids from the version asked for up to the root
    std::string clientJarId;         // versions/<this>/<this>.jar is the game's jar
};

// Loads id and every version it inherits from. beforeRead, when given, is called with each id
// before its file is read (the installer fetches missing files there). Throws on a missing or
// malformed version and on an inheritance loop.
LoadedVersion loadVersion(const std::filesystem::path& gameDirectory, const std::string& id,
                          const std::function<void(const std::string&)>& beforeRead = {});

// One library file a version needs on this host.
struct LibraryFile {
    std::string path;  // under libraries/, checked to be a safe relative path
    std::string url;   // empty when it cannot be downloaded (another install step makes it)
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
    bool extract = false;               // an old-style natives jar, unpacked before launch
    std::vector<std::string> excludes;  // entry prefixes not unpacked
};

// The library files of a merged version for host, in classpath order. Throws UnsafePathError
// for a library path that could leave the libraries folder.
std::vector<LibraryFile> libraryFiles(const nlohmann::json& merged, const HostSystem& host);

}  // namespace varnel::gamelib
