/*
 * Stands in for the application's logger and turns each call into an Event appended to one list.
 * All overrides go through push(), which stores under the mutex and then wakes waitFor(). The
 * readers work on a copy taken by events(), so a test can inspect the log while other threads
 * still write to it. Two reads in a row may therefore see different lists.
 */
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/logger.h"

namespace varnel::test {

// A logger that remembers every call, in order, from any thread.
class RecordingLogger : public Logger {
  public:
    // Log events carry text and Progress events carry value; the fields a kind does not use stay
    // empty or 0.0.
    struct Event {
        enum Kind { Log, Progress, Unlock, Hide, Show, Close } kind;
        std::string text;
        double value = 0.0;
    };

    void updateLogText(const std::string& text) override { push({Event::Log, text}); }
    void updateProgress(double value) override { push({Event::Progress, {}, value}); }
    void unlockLaunchButton() override { push({Event::Unlock, {}}); }
    void hide_window() override { push({Event::Hide, {}}); }
    void show_window() override { push({Event::Show, {}}); }
    void close_app() override { push({Event::Close, {}}); }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.kind == Event::Log) {
                out.push_back(e.text);
            }
        }
        return out;
    }
    std::vector<double> progress() const {
        std::vector<double> out;
        for (const auto& e : events()) {
            if (e.kind == Event::Progress) {
                out.push_back(e.value);
            }
        }
        return out;
    }
    int count(Event::Kind kind) const {
        int n = 0;
        for (const auto& e : events()) {
            n += e.kind == kind ? 1 : 0;
        }
        return n;
    }
    // Counts log lines equal to the whole text, not lines containing it.
    int count(const std::string& line) const {
        int n = 0;
        for (const auto& l : lines()) {
            n += l == line ? 1 : 0;
        }
        return n;
    }
    // After this, waitFor() no longer sees earlier events and needs a new one.
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // Waits until a call of this kind has been seen (for flows running on other threads).
    bool waitFor(Event::Kind kind, std::chrono::milliseconds timeout) {
        // The predicate reads events_ directly: calling events() here would lock the same
        // non-recursive mutex twice. An event recorded before the call satisfies the wait at once,
        // and false means the timeout passed.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_) {
                if (e.kind == kind) {
                    return true;
                }
            }
            return false;
        });
    }

  private:
    void push(Event e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        // Notifying after the lock is released lets a woken waiter take the mutex without blocking
        // on this thread.
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace varnel::test
