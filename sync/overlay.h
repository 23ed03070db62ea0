#pragma once

#include <filesystem>

#include "common/logger.h"

namespace varnel {

// Lays the player's source folder over a game folder: every source entry gets a copy under
// SKIP_PREFIX + its name when that name is missing, and copies whose source has gone are
// removed. Nothing without the prefix is touched. Catches nothing: a failure ends the call where
// it happens, and what was done before it stays.
void syncUserFolder(const std::filesystem::path& path_to_source_folder,
                    const std::filesystem::path& path_to_destination_folder, Logger& logger);

}  // namespace varnel
