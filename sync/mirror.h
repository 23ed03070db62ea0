#pragma once

#include <filesystem>
#include <string>

#include "common/logger.h"

namespace varnel {

// Brings the local folder in line with the server folder at url, by name and kind of entry:
// local entries the server no longer lists go, listed entries the folder lacks are fetched, and
// new subfolders are mirrored the same way. Names holding SKIP_PREFIX are never removed. True
// when one of ATTEMPTS attempts went through; false (after logging each failure) otherwise.
// Throws only when the missing folder itself cannot be created.
bool syncFolderWithCloud(const std::string& url, const std::filesystem::path& path_to_folder,
                         Logger& logger);

}  // namespace varnel
