/*
 * Starts the installer itself as a detached process, with its own folder as the working directory.
 */
#include "platform/installer_start.h"
#include "platform/process.h"

namespace varnel {

bool startInstaller(const std::filesystem::path& installer, std::string& error) {
    return startDetached(installer, {INSTALLER_SILENT_SWITCH, INSTALLER_TASKS_SWITCH},
                         installer.parent_path(), error);
}

}  // namespace varnel
