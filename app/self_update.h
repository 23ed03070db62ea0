#pragma once

#include <string>

#include "common/clock.h"
#include "common/logger.h"

namespace varnel {

// The first step of the self-update: up to five attempts, each logging "Загружаю обновление",
// downloading "{server_url}/{INSTALLER_NAME}" into the data directory with one progress report
// per piece, fetching its signature beside it and checking it, counting down three seconds on
// the progress bar, starting the detached hand-over and asking the window to close. True once
// the hand-over has started; false after five failed attempts, with nothing more logged.
bool updateLauncher1Step(const std::string& server_url, Logger& logger,
                         Clock& clock = systemClock());

// What the launch flow calls: updateLauncher1Step, and when every attempt failed one more log
// line for the player and the launch button unlocked, so the player can try again later.
bool runSelfUpdate(const std::string& server_url, Logger& logger, Clock& clock = systemClock());

// The line shown when the update could not be downloaded.
inline constexpr const char* UPDATE_FAILED_TEXT =
    "Не получилось скачать обновление, попробуй позже";

}  // namespace varnel
