// Two measurements of the game download layer, each against a baseline from the same run:
//  1. a warm check (every file present and correct) against one thread hashing the same bytes;
//  2. many small downloads from a server that answers after a fixed delay, at 1, 6 and 16
//     parallel transfers, against the floor that the delay and the loopback speed allow.
// Usage: bench_gamelib_verify [files-to-check] [files-to-download] [delay-ms]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "gamelib/download/downloader.h"
#include "gamelib/download/sha1.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace varnel;
using namespace varnel::gamelib;
using Seconds = std::chrono::duration<double>;

namespace {

// Served as binary, the way jars and assets come: text types would be compressed on the fly.
test::Reply binary(std::string body) {
    test::Reply reply;
    reply.body = std::move(body);
    return reply;
}

// CPU time of the calling thread: shows whether the transfer loop itself is the limit.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <typename F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

std::string sha1Of(const std::string& bytes) {
    Sha1 sha1;
    sha1.update(bytes.data(), bytes.size());
    return sha1.finish();
}

std::string randomBytes(std::mt19937_64& rng, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

void warmCheck(int files) {
    test::TempDir dir;
    std::mt19937_64 rng(1);
    std::vector<DownloadItem> items;
    std::uint64_t total = 0;
    // Sizes from 1 KiB to 200 KiB, like libraries and assets.
    const std::string pool = randomBytes(rng, 256 * 1024);
    for (int i = 0; i < files; ++i) {
        const std::size_t size = 1024 + rng() % (200 * 1024);
        std::string bytes = pool.substr(rng() % (pool.size() - size), size);
        bytes[0] = static_cast<char>(i);
        const fs::path target =
            dir / ("objects/" + std::to_string(i % 256) + "/" + std::to_string(i));
        test::writeText(target, bytes);
        items.push_back(
            DownloadItem{"https://127.0.0.1:9/unused", target, sha1Of(bytes), bytes.size(), false});
        total += size;
    }
    // One untimed pass so both runs read from the page cache.
    for (const auto& item : items) {
        (void)sha1OfFile(item.target);
    }
    const double single = timed([&] {
        for (const auto& item : items) {
            if (sha1OfFile(item.target) != *item.sha1) {
                std::fprintf(stderr, "baseline mismatch\n");
                std::exit(1);
            }
        }
    });
    const double layer = timed([&] { ensureFiles(items); });
    std::printf("warm check: %d files, %.1f MB\n", files, static_cast<double>(total) / 1e6);
    std::printf("  one thread hashing : %8.3f s\n", single);
    std::printf("  ensureFiles        : %8.3f s  (%.2fx faster, %u hardware threads)\n", layer,
                single / layer, std::thread::hardware_concurrency());
    std::fflush(stdout);
}

void downloads(int files, int delayMs) {
    test::HttpsServer server;
    std::mt19937_64 rng(2);

    // Loopback throughput of this machine through the same client, without any delay.
    const std::string big = randomBytes(rng, 64 * 1024 * 1024);
    server.route("/big", binary(big));
    double throughput = 0;
    {
        test::TempDir dir;
        DownloadOptions one = defaultDownloadOptions();
        const double t = timed([&] {
            ensureFiles({DownloadItem{server.baseUrl() + "big", dir / "big", std::nullopt,
                                      big.size(), false}},
                        one);
        });
        throughput = static_cast<double>(big.size()) / t;
    }

    std::vector<std::pair<std::string, std::string>> bodies;
    std::uint64_t bytes = 0;
    for (int i = 0; i < files; ++i) {
        std::string body = randomBytes(rng, 500 + rng() % 3500);
        const std::string rawPath = "/assets/" + std::to_string(i);
        server.route(rawPath, binary(body));
        bytes += body.size();
        bodies.emplace_back(rawPath, std::move(body));
    }
    server.setDelay(std::chrono::milliseconds(delayMs));

    std::printf("downloads: %d files, %.1f MB, %d ms per answer, loopback %.0f MB/s\n", files,
                static_cast<double>(bytes) / 1e6, delayMs, throughput / 1e6);
    double oneTransfer = 0;
    for (int transfers : {1, 6, 16}) {
        test::TempDir dir;
        std::vector<DownloadItem> items;
        for (const auto& [rawPath, body] : bodies) {
            items.push_back(DownloadItem{server.baseUrl() + rawPath.substr(1),
                                         dir / ("a" + rawPath), sha1Of(body), body.size(), false});
        }
        DownloadOptions options = defaultDownloadOptions();
        options.transfers = transfers;
        const int connectionsBefore = server.connections();
        const double cpuBefore = threadCpuSeconds();
        const double wall = timed([&] { ensureFiles(items, options); });
        const double cpu = threadCpuSeconds() - cpuBefore;
        if (transfers == 1) {
            oneTransfer = wall;
        }
        const double floor =
            delayMs / 1000.0 * files / transfers + static_cast<double>(bytes) / throughput;
        std::printf(
            "  %2d transfers: %7.3f s  %6.2fx faster than one  floor %7.3f s  %.2fx the floor  "
            "(%d connections, calling thread busy %.0f%%)\n",
            transfers, wall, oneTransfer / wall, floor, wall / floor,
            server.connections() - connectionsBefore, 100.0 * cpu / wall);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int checkFiles = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int downloadFiles = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int delayMs = argc > 3 ? std::atoi(argv[3]) : 4;
    // The test server's certificate comes from the test CA.
    test::ScopedEnv trust("VARNEL_CA_BUNDLE", pathToUtf8(test::testPki().caFile));
    test::ScopedEnv noMirror("VARNEL_UPSTREAM_MIRROR");
    warmCheck(checkFiles);
    downloads(downloadFiles, delayMs);
    return 0;
}
