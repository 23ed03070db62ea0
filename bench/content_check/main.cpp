// Content check against a distribution server that answers every request after a fixed delay,
// as a far server would. Prints, for a warm check (every folder already in line) and a cold one
// (an empty game folder), the requests made, the TLS connections opened, the wall time, the
// floor that the delay alone sets (requests x delay) and the ratio of the two.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "common/files.h"
#include "sync/content_check.h"
#include "sync/http_client.h"
#include "tests/support/https_server.h"
#include "tests/support/recording_logger.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnel::test::HttpsServer;

namespace {

constexpr auto DELAY = 20ms;

void fill(const fs::path& folder, int count) {
    for (int i = 0; i < count; ++i) {
        varnel::test::writeText(folder / ("file-" + std::to_string(i) + ".jar"),
                                "small file " + std::to_string(i));
    }
}

void serverFiles(const fs::path& root) {
    varnel::test::writeText(root / "options.txt", "options");
    varnel::test::writeText(root / "servers.dat", "servers");
    varnel::test::writeText(root / "resourcepacks/quenmar.zip", "pack");
}

struct Figures {
    size_t requests = 0;
    int connections = 0;
    double wallMs = 0;
    bool ok = false;
};

// Runs one check on a thread of its own, so it starts without a connection of an earlier run.
Figures measure(HttpsServer& server, const fs::path& game) {
    server.clearRequests();
    const int connectionsBefore = server.connections();
    Figures f;
    std::thread([&] {
        varnel::test::RecordingLogger log;
        const auto start = std::chrono::steady_clock::now();
        f.ok = varnel::addonCheck(game, server.baseUrl(), log, {});
        f.wallMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }).join();
    f.requests = server.requests().size();
    f.connections = server.connections() - connectionsBefore;
    return f;
}

void print(const char* label, const Figures& f, std::chrono::milliseconds delay = DELAY) {
    const double floorMs = static_cast<double>(f.requests) * static_cast<double>(delay.count());
    std::printf("%-34s ok=%d requests=%zu connections=%d wall=%.1f ms floor=%.1f ms ratio=%.3f\n",
                label, f.ok ? 1 : 0, f.requests, f.connections, f.wallMs, floorMs,
                floorMs > 0 ? f.wallMs / floorMs : 0.0);
}

}  // namespace

int main() {
    varnel::HttpOptions options = varnel::defaultHttpOptions();
    options.caBundle = varnel::pathToUtf8(varnel::test::testPki().caFile);
    varnel::setDefaultHttpOptions(options);
    varnel::test::TempDir dir;

    {
        // Warm: a few hundred entries per folder, all already present locally.
        const fs::path root = dir / "warm-server";
        serverFiles(root);
        for (const char* folder : {"mods", "resourcepacks", "shaderpacks", "config"}) {
            fill(root / folder, 300);
        }
        HttpsServer server;
        server.serveFolder(root);
        const fs::path game = dir / "warm-game";
        fs::create_directories(game);
        print("warm: first fill (no delay)", measure(server, game), 0ms);
        print("warm check (no delay)", measure(server, game), 0ms);
        server.setDelay(DELAY);
        print("warm check, live listings", measure(server, game));
        // The test server builds every listing afresh from its folder (a few ms per 300-entry
        // listing, spent on the server, which the floor does not count). Answering the same
        // listings from memory leaves the launcher's own cost.
        server.setDelay(0ms);
        for (const char* path :
             {"//mods", "//resourcepacks", "//resourcepacks/", "//shaderpacks", "//config"}) {
            const varnel::HttpResponse listing = varnel::threadHttpClient().get(
                server.baseUrl() + path, {"Accept: application/json", "Accept-Encoding: identity"});
            server.route(path, varnel::test::Reply::bytes(listing.body));
        }
        print("warm check, stored listings (no delay)", measure(server, game), 0ms);
        server.setDelay(DELAY);
        for (int run = 1; run <= 3; ++run) {
            print(("warm check, stored listings, run " + std::to_string(run)).c_str(),
                  measure(server, game));
        }
    }
    {
        // Cold: a few hundred small files into an empty game folder.
        const fs::path root = dir / "cold-server";
        serverFiles(root);
        fill(root / "mods", 100);
        fill(root / "resourcepacks", 100);
        fill(root / "shaderpacks", 50);
        fill(root / "config", 50);
        HttpsServer server;
        server.serveFolder(root);
        server.setDelay(DELAY);
        const fs::path game = dir / "cold-game";
        fs::create_directories(game);
        print("cold check", measure(server, game));
    }
    return 0;
}
