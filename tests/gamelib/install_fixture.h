/*
 * Gives install tests a local HTTPS server in place of the real upstreams, and a recorder for the
 * progress an install reports. Declaration order matters in the fixture: the mirror is built on
 * the server, and the mirror setting takes its value from the mirror.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gamelib/gamelib.h"
#include "tests/support/game_mirror.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

namespace varnel::gamelib {

// What an install reported, step by step.
struct ProgressLog {
    struct Step {
        std::string status;
        std::vector<int> maxima;
        std::vector<int> values;
    };
    std::vector<Step> steps;

    ProgressCallbacks callbacks() {
        ProgressCallbacks c;
        // A status opens a new step, and the other two callbacks write to the last one, so a
        // status must come first: back() on an empty vector is undefined. The callbacks hold this,
        // so the log must outlive them.
        c.setStatus = [this](const std::string& s) { steps.push_back({s, {}, {}}); };
        c.setMax = [this](int m) { steps.back().maxima.push_back(m); };
        c.setProgress = [this](int v) { steps.back().values.push_back(v); };
        return c;
    }
};

// A game directory and the upstreams mirrored on a local HTTPS server.
class InstallTest : public ::testing::Test {
  protected:
    test::HttpsServer server;
    test::GameMirror mirror{server};
    test::ScopedEnv mirrorSetting{"VARNEL_UPSTREAM_MIRROR", mirror.mirrorSetting()};
    test::ScopedEnv trust{"VARNEL_CA_BUNDLE", test::testPki().caFile.string()};
    // The space and the Cyrillic letters make installs into this directory cover path encoding
    // too.
    test::TempDir game{" игра"};

    std::vector<std::string> upstreamRequests() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) {
            paths.push_back(test::upstreamOf(request));
        }
        return paths;
    }
};

}  // namespace varnel::gamelib
