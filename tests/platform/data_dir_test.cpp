/*
 * Checks how dataDirectory picks its base from the environment: APPDATA first, then XDG_DATA_HOME,
 * then .local/share under HOME, and no result when none is usable. An empty APPDATA counts as
 * unset and a relative XDG_DATA_HOME is passed over.
 */
#include "platform/data_dir.h"

#include <optional>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace varnel {
namespace {

using test::ScopedEnv;

struct Case {
    const char* appdata;  // nullptr: not set
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
};

TEST(DataDirectory, FollowsTheEnvironment) {
    const Case cases[] = {
        {"/roaming", "/xdg", "/home/u", "/roaming/.varnel_launcher"},
        {"/путь с пробелом", nullptr, nullptr, "/путь с пробелом/.varnel_launcher"},
        {nullptr, "/xdg", "/home/u", "/xdg/.varnel_launcher"},
        {"", "/xdg", "/home/u", "/xdg/.varnel_launcher"},
        {nullptr, "relative", "/home/u", "/home/u/.local/share/.varnel_launcher"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/.varnel_launcher"},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // Returning a pointer gives both branches one type and keeps the override alive until the
        // end of the iteration. All three variables are overridden for every row, so the machine's
        // own values cannot decide a result.
        auto env = [](const char* name, const char* value) {
            return value ? std::make_unique<ScopedEnv>(name, value)
                         : std::make_unique<ScopedEnv>(name);
        };
        auto a = env("APPDATA", c.appdata);
        auto x = env("XDG_DATA_HOME", c.xdg);
        auto h = env("HOME", c.home);
        const auto dir = dataDirectory();
        // Stops the test on a mismatch, so the dereference of expected below is reached only when
        // both sides hold a value.
        ASSERT_EQ(dir.has_value(), c.expected.has_value()) << (c.appdata ? c.appdata : "-");
        if (dir) {
            EXPECT_EQ(dir->string(), *c.expected);
        }
    }
}

TEST(DataDirectory, IsReadAtEveryCall) {
    ScopedEnv first("APPDATA", "/one");
    EXPECT_EQ(dataDirectory()->string(), "/one/.varnel_launcher");
    // Set while the first override is still alive: a result cached by the first call would still
    // say /one.
    ScopedEnv second("APPDATA", "/two");
    EXPECT_EQ(dataDirectory()->string(), "/two/.varnel_launcher");
}

}  // namespace
}  // namespace varnel
