#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "gamelib/download/downloader.h"

namespace varnel::gamelib {

inline constexpr const char* RUNTIME_INDEX_URL =
    "https://launchermeta.mojang.com/v1/products/java-runtime/"
    "2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

// True when a link target (relative to the link's own folder) is one the runtime may hold:
// relative, no backslash, ":" or NUL, and, resolved from linkFolder, still inside root.
bool isSafeLinkTarget(const std::filesystem::path& root, const std::filesystem::path& linkFolder,
                      std::string_view target);

// Installs Mojang's Java runtime component for platform (a key of the runtime index) into
// gameDirectory/runtime/<component>/, keeping its manifest beside it as <component>.json so
// later calls check the files without asking the network. Throws like installGameVersion;
// UnsafePathError when a manifest path or link would leave the runtime folder.
void installRuntime(const std::string& component, const std::filesystem::path& gameDirectory,
                    const std::string& platform, const DownloadProgress& progress);

}  // namespace varnel::gamelib
