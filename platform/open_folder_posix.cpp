#include <system_error>

#include "platform/open_folder.h"
#include "platform/process.h"

namespace varnel {

bool openFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        return false;
    }
#ifdef __APPLE__
    const std::filesystem::path opener = "open";
#else
    const std::filesystem::path opener = "xdg-open";
#endif
    std::string error;
    // The folder goes over as its own argument; the opener decides how to show it.
    return startDetached(opener, {folder.string()}, {}, error);
}

}  // namespace varnel
