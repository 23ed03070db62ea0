#pragma once

#include <filesystem>
#include <string>

#include "common/logger.h"

namespace varnel {

// Fetches options.txt from url into the game folder unless a regular file of that name is
// already there (it is the player's from then on). True when options.txt is present at the end.
bool installOptions(const std::string& url, const std::filesystem::path& path_to_folder,
                    Logger& logger);

// Replaces servers.dat with the server's copy and fetches the server resource pack again when
// the server's mod_time is not earlier than the local copy's modification time. A missing local
// pack is left to the mirroring of resourcepacks. True unless all ATTEMPTS attempts failed.
bool updateSyncedServerFiles(const std::string& url, const std::filesystem::path& path_to_folder,
                             Logger& logger);

}  // namespace varnel
