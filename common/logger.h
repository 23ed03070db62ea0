#pragma once

#include <functional>
#include <string>

namespace varnel {

// How the core reports to the player. The window bridge is the real one; tests record calls.
// Every operation may be called from any thread and must not block on the window.
class Logger {
  public:
    virtual ~Logger() = default;

    // One log line for the window; the implementation also prints "[HH:MM:SS] text".
    virtual void updateLogText(const std::string& text) = 0;
    // A fraction, by convention 0..1, passed on unchanged.
    virtual void updateProgress(double value) = 0;
    virtual void unlockLaunchButton() = 0;
    virtual void hide_window() = 0;
    virtual void show_window() = 0;
    virtual void close_app() = 0;
};

// What the window runs on a launch thread for each launch request.
using LaunchEntry = std::function<void(Logger& logger, const std::string& nickname)>;

}  // namespace varnel
