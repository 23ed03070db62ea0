/*
 * Prepares the game folder in a fixed order: resets, leftovers, server files, mirrored folders,
 * then the player's overlays. Server steps report failure by a return value and are counted, so
 * one failed download does not keep the others from being tried; local failures throw and end the
 * check at once.
 */
#include "sync/content_check.h"

#include <system_error>

#include "common/files.h"
#include "sync/local_folder.h"
#include "sync/mirror.h"
#include "sync/overlay.h"
#include "sync/server_files.h"

namespace fs = std::filesystem;

namespace varnel {

namespace {

void removeForReset(const fs::path& game, const std::string& name, Logger& logger) {
    const fs::path path = game / pathFromUtf8(name);
    std::error_code ec;
    // Looks at the entry itself, so a link to a folder is removed as a link and its target is left
    // alone.
    const fs::file_status st = fs::symlink_status(path, ec);
    // Tested before ec, because a library may set ec for a missing path too, and a missing entry
    // is no failure here.
    if (st.type() == fs::file_type::not_found) {
        return;
    }
    const bool isDir = st.type() == fs::file_type::directory;
    try {
        // Thrown inside the try so that it leaves as a ContentCheckError like a failed removal.
        if (ec) {
            throw fs::filesystem_error("cannot look at", path, ec);
        }
        removeEntry(path, isDir);
    } catch (const std::exception& e) {
        throw ContentCheckError("cannot remove " + pathToUtf8(path) + ": " + e.what());
    }
    logger.updateLogText(isDir ? "Папка " + name + " удалена" : "Файл " + name + " удален");
}

// config is a seed: fetched only into a missing or empty folder.
bool configWanted(const fs::path& config) {
    if (nothingAt(config)) {
        return true;
    }
    if (!fs::is_directory(config)) {
        throw ContentCheckError(pathToUtf8(config) + " is not a folder");
    }
    return !hasContent(config);
}

}  // namespace

bool addonCheck(const fs::path& path_to_mc_folder, const std::string& server_url, Logger& logger,
                const std::vector<std::string>& folders_to_remove) {
    const fs::path game = fs::absolute(path_to_mc_folder);
    for (const std::string& name : folders_to_remove) {
        removeForReset(game, name, logger);
    }
    // What an interrupted write of options.txt or servers.dat left behind.
    removeTemporaryLeftovers(game);

    int failures = 0;
    failures += installOptions(server_url, game, logger) ? 0 : 1;
    failures += updateSyncedServerFiles(server_url, game, logger) ? 0 : 1;
    for (const char* folder : {"mods", "resourcepacks", "shaderpacks"}) {
        failures += syncFolderWithCloud(server_url + "/" + folder, game / folder, logger) ? 0 : 1;
    }
    if (configWanted(game / "config")) {
        failures += syncFolderWithCloud(server_url + "/config", game / "config", logger) ? 0 : 1;
    }

    const fs::path userFiles = game / "user_files";
    // The overlays come after the mirroring, so a player's file lands on top of the server's
    // state. They run even when server steps have failed.
    syncUserFolder(userFiles / "user_mods", game / "mods", logger);
    syncUserFolder(userFiles / "user_shaderpacks", game / "shaderpacks", logger);
    syncUserFolder(userFiles / "user_resourcepacks", game / "resourcepacks", logger);
    return failures == 0;
}

}  // namespace varnel
