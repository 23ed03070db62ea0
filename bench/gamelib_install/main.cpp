// Cold install of a version with some 4,000 assets from a mirror that answers every request
// after a fixed delay, at 1, 6 and the default number of parallel transfers. Prints wall times,
// ratios to the one-transfer run and the floor: delay x requests / transfers plus the bytes at
// the loopback throughput measured here.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gamelib/gamelib.h"
#include "tests/support/game_mirror.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

using namespace varnel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ASSETS = 4000;
constexpr auto DELAY = std::chrono::milliseconds(10);

// Mostly sounds and textures of a few KB, with one in eighty a music track of a few MB.
std::size_t assetSize(int i) {
    if (i % 80 == 0) {
        return 2'000'000 + static_cast<std::size_t>(i) * 300;
    }
    return 1'000 + static_cast<std::size_t>(i * 7919) % 11'000;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
    test::HttpsServer server;
    test::GameMirror mirror(server);
    test::ScopedEnv mirrorSetting("VARNEL_UPSTREAM_MIRROR", mirror.mirrorSetting());
    test::ScopedEnv trust("VARNEL_CA_BUNDLE", test::testPki().caFile.string());

    std::size_t assetBytes = 0;
    for (int i = 0; i < ASSETS; ++i) {
        assetBytes += assetSize(i);
    }
    mirror.addVersion(
        {.id = "bench", .assetCount = ASSETS, .assetSize = assetSize, .javaComponent = ""});

    // Loopback throughput: one large file, no delay, one transfer.
    const std::string probeUrl = "https://resources.download.minecraft.net/probe/big";
    const auto probe = mirror.publish(probeUrl, std::string(64 << 20, 'x'));
    double bytesPerSecond = 0;
    {
        test::TempDir dir;
        test::ScopedEnv one("VARNEL_DOWNLOAD_TRANSFERS", "1");
        const auto start = Clock::now();
        gamelib::ensureFiles({{probeUrl, dir.path() / "big", probe["sha1"].get<std::string>(),
                               probe["size"].get<std::uint64_t>(), false}});
        bytesPerSecond = static_cast<double>(64 << 20) / seconds(Clock::now() - start);
    }

    server.setDelay(DELAY);
    std::printf("%d assets, %.1f MB, %lld ms per answer, loopback %.0f MB/s\n", ASSETS,
                static_cast<double>(assetBytes) / 1e6, static_cast<long long>(DELAY.count()),
                bytesPerSecond / 1e6);
    std::printf("%10s %10s %10s %10s %10s %12s\n", "transfers", "requests", "wall s", "vs 1",
                "floor s", "wall/floor");

    int defaultTransfers = 0;
    {
        test::ScopedEnv unset("VARNEL_DOWNLOAD_TRANSFERS");
        defaultTransfers = gamelib::defaultDownloadOptions().transfers;
    }
    double single = 0;
    double lastWall = 0;
    double lastFloor = 0;
    for (const int transfers : {1, 6, defaultTransfers}) {
        test::TempDir game;
        test::ScopedEnv setting("VARNEL_DOWNLOAD_TRANSFERS", std::to_string(transfers));
        server.clearRequests();
        const auto start = Clock::now();
        gamelib::installGameVersion("bench", game.path());
        const double wall = seconds(Clock::now() - start);
        const auto requests = server.requests().size();
        const double floor = seconds(DELAY) * static_cast<double>(requests) / transfers +
                             static_cast<double>(assetBytes) / bytesPerSecond;
        if (transfers == 1) {
            single = wall;
        }
        lastWall = wall;
        lastFloor = floor;
        std::printf("%10d %10zu %10.2f %10.2f %10.2f %12.2f\n", transfers, requests, wall,
                    single / wall, floor, wall / floor);
    }
    const bool fastEnough = single / lastWall >= 10.0;
    const bool nearFloor = lastWall / lastFloor <= 1.5;
    std::printf(
        "default (%d transfers): %.1fx faster than one transfer (target >= 10x), %.2fx the "
        "floor (target <= 1.5x): %s\n",
        defaultTransfers, single / lastWall, lastWall / lastFloor,
        fastEnough && nearFloor ? "met" : "NOT met");
    return fastEnough && nearFloor ? 0 : 1;
}
