#include "launch/launch_flow.h"

#include <exception>
#include <regex>

#include "app/local_data.h"
#include "platform/process.h"

namespace varnel {

namespace {

// False when no Java runtime can be started; its exit status and output do not matter.
bool javaIsInstalled() {
    RunOptions options;
    options.noWindow = true;
    options.discardOutput = true;
    const RunResult result = runProcess("java", {"-version"}, options);
    // A java that is there but cannot be run is of no more use than none at all.
    return result.status == RunResult::Status::Exited;
}

void preflight(Logger& logger, const std::string& nickname) {
    if (!nicknameIsValid(nickname)) {
        logger.updateLogText("Че с ником?");
        return;
    }

    // Remembered before anything else can stop the flow.
    LocalData data = readJSON();
    data.last_nickname = nickname;
    saveJSON(data);

    if (!javaIsInstalled()) {
        logger.updateLogText("Java не установлена. Поставь ее пж");
        return;
    }
    logger.updateLogText("Java установлена в систему");
}

// The report of a failure must not itself end the thread before the button is unlocked.
void reportFailure(Logger& logger, const std::string& line) {
    try {
        logger.updateLogText(line);
    } catch (...) {
    }
}

}  // namespace

bool nicknameIsValid(const std::string& nickname) {
    static const std::regex rule("^[a-zA-Z0-9_-]{1,16}$");
    return std::regex_match(nickname, rule);
}

void launchThread(Logger& logger, const std::string& nickname) {
    try {
        preflight(logger, nickname);
    } catch (const std::exception& e) {
        reportFailure(logger, std::string("Что-то пошло не так: ") + e.what());
    } catch (...) {
        reportFailure(logger, "Что-то пошло не так");
    }
    logger.unlockLaunchButton();
}

}  // namespace varnel
