#pragma once

#include <string>

#include "common/logger.h"

namespace varnel {

// The whole nickname must be 1 to 16 ASCII letters, digits, underscores or hyphens.
bool nicknameIsValid(const std::string& nickname);

// One launch request, run on its own thread. Every way out unlocks the launch button; nothing
// escapes it.
void launchThread(Logger& logger, const std::string& nickname);

}  // namespace varnel
