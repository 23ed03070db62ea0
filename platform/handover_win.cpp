#include <windows.h>

#include <vector>

#include "platform/handover.h"
#include "platform/process.h"
#include "platform/windows_command_line.h"

namespace varnel {

namespace {

std::string lastErrorText(const char* what) {
    return std::string(what) + ": Windows error " + std::to_string(GetLastError());
}

}  // namespace

bool startHandover(const std::filesystem::path& launcher, const std::filesystem::path& moved,
                   std::string& error) {
    const std::wstring from = launcher.wstring();
    const std::wstring to = moved.wstring();
    const std::wstring directory = moved.parent_path().wstring();
    const std::wstring run = L"\"" + to + L"\" --update";
    if (cmdWouldExpand(from) || cmdWouldExpand(to)) {
        // cmd.exe would rewrite such paths even inside quotes (no escape exists for % after
        // /c), so the same two steps are done here: the rename, then the moved copy directly.
        if (!MoveFileExW(from.c_str(), to.c_str(), 0)) {
            error = lastErrorText("rename");
            return false;
        }
        if (!startDetachedCommandLine(moved, run, directory, error)) {
            MoveFileExW(to.c_str(), from.c_str(), 0);
            return false;
        }
        return true;
    }
    return startDetachedCommandLine(commandInterpreter(), handoverCommandLine(from, to), directory,
                                    error);
}

}  // namespace varnel
