#pragma once

#include <filesystem>

namespace varnel {

// Asks the system file manager to open folder, as a double click would. Does not wait for the
// file manager. False when the folder does not exist or the request could not be made.
bool openFolder(const std::filesystem::path& folder);

}  // namespace varnel
