#pragma once

#include <chrono>

namespace varnel {

// The one seam through which the flows read time and pause, so tests can make pauses instant.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual void sleepFor(std::chrono::duration<double> duration) = 0;
};

// The real clock: steady time and real sleeps.
Clock& systemClock();

}  // namespace varnel
