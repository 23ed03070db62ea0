/*
 * Handles the end of a self-update: one function starts the signed installer, the other clears
 * away what the update left behind. The second deletes the files the first needs, so it must not
 * run while an update is still pending. Neither returns a result; failures to start are printed to
 * stderr.
 */
#include "app/update_completion.h"

#include <iostream>
#include <string>
#include <system_error>

#include "app/installer_signature.h"
#include "common/files.h"
#include "common/launcher_values.h"
#include "platform/data_dir.h"
#include "platform/installer_start.h"

namespace fs = std::filesystem;

namespace varnel {

void updateLauncher2Step() {
    const auto dir = dataDirectory();
    if (!dir) {
        std::cerr << "The data directory is unknown; no update to complete" << std::endl;
        return;
    }
    const fs::path installer = *dir / pathFromUtf8(INSTALLER_NAME);
    if (!installerIsTrusted(installer)) {
        std::cerr << "The installer " << pathToUtf8(installer)
                  << " is missing or not validly signed; it was not started" << std::endl;
        return;
    }
    std::string error;
    if (!startInstaller(installer, error)) {
        std::cerr << "Cannot start the installer: " << error << std::endl;
    }
}

void removeTempFiles() {
    const auto dir = dataDirectory();
    if (!dir) {
        return;
    }
    std::string signature(INSTALLER_NAME);
    signature += SIGNATURE_SUFFIX;
    // The last entry is only a view into signature, so that string has to outlive the loop. A name
    // that does not exist is no error for fs::remove.
    for (const std::string_view name :
         {INSTALLER_NAME, TEMP_LAUNCHER_NAME, std::string_view(signature)}) {
        std::error_code ec;
        // A leftover still in use stays; the next start tries again.
        fs::remove(*dir / pathFromUtf8(name), ec);
    }
    // Half-written files of a run that was killed mid-write (local data, downloads).
    removeTemporaryLeftovers(*dir);
}

}  // namespace varnel
