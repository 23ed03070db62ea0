// windows.h must come first: shellapi.h builds on its definitions.
#include <windows.h>

#include <shellapi.h>

#include <system_error>

#include "platform/open_folder.h"

namespace varnel {

bool openFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        return false;
    }
    const std::wstring target = folder.wstring();
    // Values above 32 mean success; anything else is an error code.
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace varnel
