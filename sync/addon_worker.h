#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/logger.h"

namespace varnel {

// Watches the player's resource and shader pack folders while the game runs and overlays a
// folder again whenever the list of its names has changed. user_mods is not watched.
class AddonWorker {
  public:
    static constexpr std::chrono::seconds POLL_PERIOD{2};

    // Takes the first snapshots (creating missing source folders); failures reach the caller.
    AddonWorker(const std::filesystem::path& path_to_mc_folder, Logger& logger,
                Clock& clock = systemClock(),
                std::chrono::duration<double> pollPeriod = POLL_PERIOD);
    // Stops and joins a loop started with start().
    ~AddonWorker();
    AddonWorker(const AddonWorker&) = delete;
    AddonWorker& operator=(const AddonWorker&) = delete;

    // The names in user_files/{folder}, in file-system order; creates the folder when missing.
    std::vector<std::string> getUserFilesList(const std::string& folder) const;

    // The polling loop: returns when it finds run false, which it reads at the start and after
    // every pause. Every failure inside is swallowed; the next poll tries again.
    void worker();

    // Sets run and starts worker on a thread of its own.
    void start();
    // Clears run and waits for the loop, which ends after its current poll and pause.
    void stop();

    std::filesystem::path path_to_mc_folder;
    Logger& logger;
    std::vector<std::string> user_resourcepacks_list;
    std::vector<std::string> user_shaderpacks_list;
    std::atomic<bool> run{false};

  private:
    void poll(const std::filesystem::path& resourcepacks, const std::filesystem::path& shaderpacks,
              const std::filesystem::path& userResourcepacks,
              const std::filesystem::path& userShaderpacks);

    Clock& clock_;
    std::chrono::duration<double> pollPeriod_;
    std::thread thread_;
};

}  // namespace varnel
