#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/logger.h"

namespace varnel {

// A failure of the content check that is not the server's: a reset removal that failed,
// something other than a folder where config should be. Overlay and folder-creation failures
// reach the caller as std::filesystem::filesystem_error.
class ContentCheckError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Brings the game folder in line before a start: removes the entries named in
// folders_to_remove, fetches the server-owned files, mirrors mods, resourcepacks, shaderpacks
// and (while missing or empty) config, then lays the player's own files over them. True when
// every server step succeeded. Failures outside the server steps are thrown.
bool addonCheck(const std::filesystem::path& path_to_mc_folder, const std::string& server_url,
                Logger& logger, const std::vector<std::string>& folders_to_remove = {});

}  // namespace varnel
