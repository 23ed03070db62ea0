#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gamelib/download/downloader.h"  // ChecksumError, DownloadError

namespace varnel::gamelib {

// Progress of an install. Called only during an install operation, on the thread that called
// it. Within one step (announced by setStatus) the counts only go up.
struct ProgressCallbacks {
    std::function<void(const std::string& status)> setStatus;
    std::function<void(int max)> setMax;
    std::function<void(int value)> setProgress;
};

struct LaunchOptions {
    std::string uuid;
    std::string username;
    // A server address ("host", "host:port", "[v6]:port") that the game joins once started.
    std::optional<std::string> quickPlayMultiplayer;
};

struct InstalledVersion {
    std::string id;
};

// The platform's usual game directory (%APPDATA%\.minecraft on Windows, ~/.minecraft on Linux,
// ~/Library/Application Support/minecraft on macOS), as UTF-8 text.
std::string defaultGameDirectory();

// Installs the game version versionId into gameDirectory: its JSON, client jar, libraries,
// natives, assets, logging configuration and Java runtime. A version whose JSON is already in
// versions/<id>/ (a mod loader's, with inheritsFrom) is installed together with its parents.
// Only what is missing or fails its checksum is fetched. Throws ChecksumError when a download
// does not match, std::runtime_error (DownloadError among them) for anything else.
void installGameVersion(const std::string& versionId, const std::filesystem::path& gameDirectory,
                        const ProgressCallbacks& callbacks = {});

// The versions installed in gameDirectory (each versions/<d>/<d>.json that is a JSON object
// with an id), sorted by id.
std::vector<InstalledVersion> listInstalledVersions(const std::filesystem::path& gameDirectory);

// The command (program first) that starts the installed version versionId on gameDirectory.
// Throws std::runtime_error when the version or one of its parents is not installed or is
// malformed, or when the server address in options cannot be used.
std::vector<std::string> buildLaunchCommand(const std::string& versionId,
                                            const std::filesystem::path& gameDirectory,
                                            const LaunchOptions& options);

}  // namespace varnel::gamelib
