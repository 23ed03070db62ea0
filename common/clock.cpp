/*
 * Implements the real clock over std::chrono::steady_clock and std::this_thread::sleep_for,
 * handing every caller the same stateless instance through the abstract Clock interface.
 */
#include "common/clock.h"

#include <thread>

namespace varnel {

namespace {

class SystemClock final : public Clock {
  public:
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::now();
    }
    void sleepFor(std::chrono::duration<double> duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace varnel
