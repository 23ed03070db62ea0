#include <windows.h>

#include <vector>

#include "platform/installer_start.h"
#include "platform/process.h"
#include "platform/windows_command_line.h"

namespace varnel {

bool startInstaller(const std::filesystem::path& installer, std::string& error) {
    const std::wstring path = installer.wstring();
    if (cmdWouldExpand(path)) {
        // cmd.exe would rewrite such a path even inside quotes; hand the installer the same
        // command text directly instead, which its own parser reads the same way.
        const std::wstring direct = L"\"" + path + L"\" /silent /TASKS=\"!desktopicon\"";
        return startDetachedCommandLine(installer, direct, installer.parent_path(), error);
    }
    return startDetachedCommandLine(commandInterpreter(), installerCommandLine(path),
                                    installer.parent_path(), error);
}

}  // namespace varnel
