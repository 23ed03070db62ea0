/*
 * Compares the current names in two user folders with stored snapshots and overlays a folder onto
 * the game's copy when they differ. The constructor takes the snapshots, start runs the loop on a
 * thread, and that thread then updates them without a lock; run is the only atomic member.
 */
#include "sync/addon_worker.h"

#include "common/files.h"
#include "sync/local_folder.h"
#include "sync/overlay.h"

namespace fs = std::filesystem;

namespace varnel {

AddonWorker::AddonWorker(const fs::path& path_to_mc_folder_, Logger& logger_, Clock& clock,
                         std::chrono::duration<double> pollPeriod)
    : path_to_mc_folder(fs::absolute(path_to_mc_folder_)),
      logger(logger_),
      clock_(clock),
      pollPeriod_(pollPeriod) {
    user_resourcepacks_list = getUserFilesList("user_resourcepacks");
    user_shaderpacks_list = getUserFilesList("user_shaderpacks");
}

AddonWorker::~AddonWorker() {
    // The thread uses this object's members, so it must be joined before they are destroyed.
    stop();
}

std::vector<std::string> AddonWorker::getUserFilesList(const std::string& folder) const {
    const fs::path path = path_to_mc_folder / "user_files" / pathFromUtf8(folder);
    if (nothingAt(path)) {
        fs::create_directories(path);
    }
    std::vector<std::string> names;
    for (LocalEntry& entry : listFolder(path)) {
        names.push_back(std::move(entry.name));
    }
    return names;
}

void AddonWorker::poll(const fs::path& resourcepacks, const fs::path& shaderpacks,
                       const fs::path& userResourcepacks, const fs::path& userShaderpacks) {
    // The vectors are compared in order and by name alone, so a file replaced under the same name
    // does not count as a change.
    if (getUserFilesList("user_resourcepacks") != user_resourcepacks_list) {
        syncUserFolder(userResourcepacks, resourcepacks, logger);
        // Replaced only after the overlay has returned; had it thrown, the old list would remain
        // and still differ.
        user_resourcepacks_list = getUserFilesList("user_resourcepacks");
    }
    if (getUserFilesList("user_shaderpacks") != user_shaderpacks_list) {
        syncUserFolder(userShaderpacks, shaderpacks, logger);
        user_shaderpacks_list = getUserFilesList("user_shaderpacks");
    }
}

void AddonWorker::worker() {
    const fs::path resourcepacks = path_to_mc_folder / "resourcepacks";
    const fs::path shaderpacks = path_to_mc_folder / "shaderpacks";
    const fs::path userResourcepacks = path_to_mc_folder / "user_files" / "user_resourcepacks";
    const fs::path userShaderpacks = path_to_mc_folder / "user_files" / "user_shaderpacks";
    while (run.load()) {
        try {
            poll(resourcepacks, shaderpacks, userResourcepacks, userShaderpacks);
        } catch (...) {
            // A pack the game holds open, a folder removed under us: the unchanged snapshot
            // makes the next poll try again.
        }
        clock_.sleepFor(pollPeriod_);
    }
}

void AddonWorker::start() {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier loop is
    // joined first.
    stop();
    run.store(true);
    thread_ = std::thread([this] { worker(); });
}

void AddonWorker::stop() {
    run.store(false);
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace varnel
