#include "sync/server_files.h"

#include <chrono>
#include <optional>

#include "common/files.h"
#include "sync/names.h"
#include "sync/server_protocol.h"

namespace fs = std::filesystem;

namespace varnel {

namespace {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

Micros localModTime(const fs::path& path) {
    return std::chrono::floor<std::chrono::microseconds>(
        std::chrono::file_clock::to_sys(fs::last_write_time(path)));
}

void refreshOnce(const std::string& url, const fs::path& folder, Logger& logger) {
    const fs::path serversDat = folder / "servers.dat";
    // The old list stays until the new one is complete, so an unreachable server does not
    // leave the game without one.
    writeFileAtomic(serversDat, fileRequest(url + "/servers.dat"));
    logger.updateLogText("Файл servers.dat обновлен");

    const std::optional<ListingEntry> pack =
        readResourcePackLookup(listingRequest(url + "/resourcepacks/"), RESOURCEPACK_NAME);
    if (!pack) {
        return;
    }
    const fs::path local = folder / "resourcepacks" / pathFromUtf8(RESOURCEPACK_NAME);
    if (!fs::is_regular_file(local)) {
        return;
    }
    const std::string name(RESOURCEPACK_NAME);
    if (!pack->modTime) {
        throw ProtocolError("the resource pack entry has no mod_time");
    }
    const Micros serverTime{std::chrono::microseconds(parseModTime(*pack->modTime))};
    if (serverTime < localModTime(local)) {
        logger.updateLogText("Ресурпак " + name + " актуален");
        return;
    }
    // Removed first on purpose: when the fetch fails, the next attempt finds no local pack and
    // leaves it to the mirroring of resourcepacks, which fetches it as a missing file.
    fs::remove(local);
    writeFileAtomic(local, fileRequest(url + "/resourcepacks/" + name));
    logger.updateLogText("Файл " + name + " обновлен");
}

}  // namespace

bool installOptions(const std::string& url, const fs::path& path_to_folder, Logger& logger) {
    const fs::path local = path_to_folder / "options.txt";
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        try {
            if (fs::is_regular_file(local)) {
                return true;
            }
            writeFileAtomic(local, fileRequest(url + "/options.txt"));
            logger.updateLogText("Файл options.txt загружен");
            return true;
        } catch (...) {
            logger.updateLogText("Проблемы с соединением");
        }
    }
    return false;
}

bool updateSyncedServerFiles(const std::string& url, const fs::path& path_to_folder,
                             Logger& logger) {
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        try {
            refreshOnce(url, path_to_folder, logger);
            return true;
        } catch (...) {
            logger.updateLogText("Проблемы с соединением");
        }
    }
    return false;
}

}  // namespace varnel
