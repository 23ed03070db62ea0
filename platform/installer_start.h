#pragma once

#include <filesystem>
#include <string>

namespace varnel {

// The installer's two switches: a silent installation without the desktop-icon task.
inline constexpr const char* INSTALLER_SILENT_SWITCH = "/silent";
inline constexpr const char* INSTALLER_TASKS_SWITCH = "/TASKS=\"!desktopicon\"";

// Starts the launcher's installer detached, with the two switches, and returns at once.
// Windows: through cmd.exe /c with the installer's path in quotes; POSIX: the installer itself,
// in a new session. The path is never pasted into a shell text that could change what runs.
bool startInstaller(const std::filesystem::path& installer, std::string& error);

}  // namespace varnel
