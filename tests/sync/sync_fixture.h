#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "sync/http_client.h"
#include "tests/support/https_server.h"
#include "tests/support/recording_logger.h"
#include "tests/support/temp_dir.h"

namespace varnel::test {

// The names directly in folder, sorted, so tests can compare whole contents.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        out.push_back(
            pathToUtf8(e.path().filename()) +
            (e.symlink_status().type() == std::filesystem::file_type::directory ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Local listings come in file-system order; where a test does not care, it sorts.
inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A game folder on disk, a distribution server in the process that trusts our test CA, and a
// logger that records what the player would see.
class SyncFixture : public ::testing::Test {
  protected:
    SyncFixture() {
        HttpOptions options = defaultHttpOptions();
        options.caBundle = pathToUtf8(testPki().caFile);
        setDefaultHttpOptions(options);
    }
    // The client on this thread keeps its connection alive; dropping it lets the server stop
    // at once instead of waiting for the keep-alive time-out.
    ~SyncFixture() override {
        setDefaultHttpOptions(defaultHttpOptions());
        threadHttpClient();
    }

    // Files the server distributes, served the way the real server does.
    std::filesystem::path serveRoot() {
        const std::filesystem::path root = dir / "server";
        std::filesystem::create_directories(root);
        server.serveFolder(root);
        return root;
    }

    std::vector<std::string> rawPaths() const {
        std::vector<std::string> out;
        for (const RecordedRequest& r : server.requests()) {
            out.push_back(r.rawPath);
        }
        return out;
    }

    int requestsFor(const std::string& rawPath) const {
        int n = 0;
        for (const RecordedRequest& r : server.requests()) {
            n += r.rawPath == rawPath ? 1 : 0;
        }
        return n;
    }

    TempDir dir;
    HttpsServer server;
    RecordingLogger log;
};

}  // namespace varnel::test
