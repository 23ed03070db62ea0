/*
 * Runs ensureFiles and fetchText against a local HTTPS server and checks both what lands on disk
 * and which requests the server saw. A test sets up routes or a handler, describes the wanted
 * files as DownloadItems with a target and an optional SHA-1 and size, makes the call, then
 * compares files, request counts and errors. The request log grows over a whole test, so counts
 * for a path include earlier calls unless the log is cleared. The fixture keeps delays and
 * timeouts short so that failures and retries finish quickly.
 */
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "gamelib/download/downloader.h"
#include "gamelib/download/sha1.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace varnel::gamelib {
namespace {

using test::HttpsServer;
using test::Reply;
using test::ScopedEnv;
using test::TempDir;
using ::testing::HasSubstr;

std::string sha1Of(const std::string& bytes) {
    Sha1 sha1;
    sha1.update(bytes.data(), bytes.size());
    return sha1.finish();
}

// The index makes each body different, so files swapped between targets are noticed. The padding
// is i * 97 % 5000 characters: 291 for i = 3, 4947 for i = 51 and back to 44 for i = 52.
std::string bodyFor(int i) {
    // Sizes vary so that some bodies take several reads.
    return "file " + std::to_string(i) + " " +
           std::string(static_cast<std::size_t>(i * 97 % 5000), 'x');
}

// Names of temporary files anywhere under root: none may survive a call.
std::vector<std::string> temporaryLeftovers(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (isTemporaryName(pathToUtf8(entry.path().filename()))) {
            found.push_back(pathToUtf8(entry.path()));
        }
    }
    return found;
}

class DownloadTest : public ::testing::Test {
  protected:
    DownloadTest() {
        options.transfers = 8;
        // Counts the tries after the first, so a request that keeps failing is sent 1 + 3 = 4
        // times.
        options.retries = 3;
        options.retryDelay = std::chrono::milliseconds(1);
        options.maxRetryDelay = std::chrono::milliseconds(20);
        options.stallTimeout = std::chrono::seconds(1);
    }

    // baseUrl ends in "/" and rawPath starts with one, so the first character is dropped to avoid
    // a double slash. rawPath must not be empty, or substr throws.
    std::string url(const std::string& rawPath) const {
        return server.baseUrl() + rawPath.substr(1);
    }

    // An item for rawPath whose server answer is body.
    DownloadItem served(const std::string& rawPath, const std::string& body,
                        const fs::path& target) {
        server.route(rawPath, Reply::text(body));
        return DownloadItem{url(rawPath), target, sha1Of(body), body.size(), false};
    }

    // Matches the path exactly as it was sent and counts every try, which is how the tests tell a
    // retry from a single request.
    int requestsFor(const std::string& rawPath) const {
        int n = 0;
        for (const auto& r : server.requests()) {
            n += r.rawPath == rawPath ? 1 : 0;
        }
        return n;
    }

    // The server's certificate comes from a test authority, so the client has to be pointed at
    // that CA file before the first transfer.
    ScopedEnv trust{"VARNEL_CA_BUNDLE", pathToUtf8(test::testPki().caFile)};
    ScopedEnv noMirror{"VARNEL_UPSTREAM_MIRROR"};
    TempDir dir;
    HttpsServer server;
    DownloadOptions options;
};

// The targets lie in 16 folders that do not exist yet, so ensureFiles has to create them, with
// several transfers heading for the same folder.
TEST_F(DownloadTest, FetchesManyFilesInParallelAndASecondCallFetchesNothing) {
    std::vector<DownloadItem> items;
    std::map<fs::path, std::string> expected;
    for (int i = 0; i < 200; ++i) {
        const std::string body = bodyFor(i);
        const fs::path target =
            dir / ("objects/" + std::to_string(i % 16) + "/f" + std::to_string(i));
        items.push_back(served("/o/" + std::to_string(i), body, target));
        expected[target] = body;
    }
    items[7].executable = true;
    items.push_back(items[3]);  // the same target twice is fetched once

    std::vector<std::pair<std::size_t, std::size_t>> calls;
    // The callback appends to calls without a lock, so it relies on ensureFiles never running it
    // from two threads at once.
    ensureFiles(items, options,
                [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); });

    for (const auto& [target, body] : expected) {
        EXPECT_EQ(test::readText(target), body) << target;
    }
    EXPECT_EQ(fs::status(items[7].target).permissions() & fs::perms::all, fs::perms(0755));
    // 201 items went in, but the repeated one adds neither a request nor a step to the progress
    // total.
    EXPECT_EQ(server.requests().size(), 200u);
    EXPECT_EQ(requestsFor("/o/3"), 1);
    // Connections are kept alive and shared: never more than the parallel transfers.
    EXPECT_LE(server.connections(), options.transfers);
    // Stops the test here if nothing was reported, because calling back() on an empty vector is
    // undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(std::size_t{200}, std::size_t{200}));
    // done has to rise strictly, so repeated or out-of-order reports fail, while total stays at
    // 200 from the first report on.
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GT(calls[i].first, calls[i - 1].first);
        EXPECT_EQ(calls[i].second, 200u);
    }
    EXPECT_THAT(temporaryLeftovers(dir.path()), ::testing::IsEmpty());

    // Clears the log so that any request found below belongs to the second call. Files that are
    // already present still count as done, which is why progress ends at 200 of 200 again.
    server.clearRequests();
    calls.clear();
    ensureFiles(items, options,
                [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); });
    EXPECT_TRUE(server.requests().empty());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(std::size_t{200}, std::size_t{200}));
}

// Covers a correct file, one with the right size but wrong content, one with the wrong size, and
// one with neither hash nor size to compare. Only the middle two may cause a request.
TEST_F(DownloadTest, PresentFilesAreVerifiedAndOnlyWrongOnesFetched) {
    const std::string good = "good bytes";
    DownloadItem a = served("/a", good, dir / "a.jar");
    DownloadItem b = served("/b", good, dir / "b.jar");
    DownloadItem c = served("/c", good, dir / "c.jar");
    // No route is set for this path, so an attempt to fetch it would end in an error as well as
    // show up in the count.
    DownloadItem unchecked{url("/d"), dir / "d.txt", std::nullopt, std::nullopt, false};
    test::writeText(a.target, good);
    test::writeText(b.target, "evil bytes");  // same size, other content
    test::writeText(c.target, "short");
    test::writeText(unchecked.target, "anything");  // nothing to check it against: it stays
    // A leftover of an interrupted run is neither the file nor kept.
    const fs::path leftover = temporaryPathFor(a.target);
    test::writeText(leftover, good);

    ensureFiles({a, b, c, unchecked}, options);

    EXPECT_EQ(requestsFor("/a"), 0);
    EXPECT_EQ(requestsFor("/b"), 1);
    EXPECT_EQ(requestsFor("/c"), 1);
    EXPECT_EQ(requestsFor("/d"), 0);
    EXPECT_EQ(test::readText(b.target), good);
    EXPECT_EQ(test::readText(c.target), good);
    EXPECT_EQ(test::readText(unchecked.target), "anything");
    EXPECT_FALSE(fs::exists(leftover));
}

// A bad body is raised with the file kept under its own name, and the next call replaces it.
TEST_F(DownloadTest, BadBodiesRaiseChecksumErrorAndAreReplacedLater) {
    struct Case {
        const char* name;
        std::string served;
    };
    const std::string good(3000, 'g');
    // The expected body is 3000 bytes, so the first case can be caught only by its hash, while the
    // other two already differ in length, one of them by a single byte.
    const Case cases[] = {
        {"same size, other bytes", std::string(3000, 'b')},
        {"shorter", std::string(2999, 'g')},
        {"longer", std::string(100000, 'g')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir / "libraries" / c.name / "lib.jar";
        // c is a reference into the array, so the pointer difference is the case's index and gives
        // each case a path of its own. With a copy of the element the subtraction would be
        // meaningless.
        const std::string rawPath = std::string("/bad/") + std::to_string(&c - cases);
        server.route(rawPath, Reply::text(c.served));
        const DownloadItem item{url(rawPath), target, sha1Of(good), good.size(), false};
        try {
            ensureFiles({item}, options);
            ADD_FAILURE() << "no ChecksumError";
        } catch (const ChecksumError& e) {
            // The error names the final target and not a temporary file, so a caller can find the
            // bad file under the path it asked for.
            EXPECT_EQ(e.path, target);
            EXPECT_EQ(e.path.filename(), "lib.jar");
            EXPECT_TRUE(fs::exists(e.path));
            EXPECT_THAT(e.what(), HasSubstr(rawPath));
        }
        // A checksum failure is not retried.
        EXPECT_EQ(requestsFor(rawPath), 1);
        EXPECT_THAT(temporaryLeftovers(dir.path()), ::testing::IsEmpty());

        // The bad file is still in place under its target name, so this call has to notice the
        // wrong hash and fetch again instead of accepting a file that merely exists.
        server.route(rawPath, Reply::text(good));
        ensureFiles({item}, options);
        EXPECT_EQ(test::readText(target), good);
    }
}

TEST_F(DownloadTest, TransientFailuresAreRetried) {
    struct Case {
        const char* name;
        Reply first;
    };
    Reply throttled = Reply::text("slow down", 429);
    // Far beyond the cap: honoured only up to maxRetryDelay, or this test would hang.
    throttled.headers = {{"Retry-After", "3600"}};
    Reply dropped;
    dropped.drop = true;
    // Small bodies: a stall only counts once the average speed has fallen below 1 KiB/s.
    const std::string good(2000, 'c');
    Reply cut = Reply::text(good);
    cut.cutAt = 800;
    Reply stalled = Reply::text(good);
    // The 4 s pause outlasts both the 1 s stallTimeout and the roughly 2 s (2000 / 1024) that the
    // average speed needs to fall below 1 KiB/s, so the client gives up before the body resumes.
    stalled.stall = std::chrono::milliseconds(4000);
    const Case cases[] = {
        {"503", Reply::text("busy", 503)},
        {"500", Reply::text("oops", 500)},
        {"429 with Retry-After", throttled},
        {"connection dropped", dropped},
        {"body cut off", cut},
        {"body stalls", stalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rawPath = std::string("/flaky/") + std::to_string(&c - cases);
        // Shared, because the handler's copies must all use one counter, and atomic, because
        // requests may be answered on other threads than the test's.
        auto served = std::make_shared<std::atomic<int>>(0);
        server.handler([rawPath, served, first = c.first,
                        good](const test::RecordedRequest& r) -> std::optional<Reply> {
            if (r.rawPath != rawPath) {
                return std::nullopt;
            }
            // The post-increment yields 0 for the first request only, so that one gets the failure
            // and each later one the good body.
            return (*served)++ == 0 ? first : Reply::text(good);
        });
        const fs::path target = dir / "flaky" / std::to_string(&c - cases);
        ensureFiles({DownloadItem{url(rawPath), target, sha1Of(good), good.size(), false}},
                    options);
        EXPECT_EQ(test::readText(target), good);
        // One failed try and one good one. A higher count would mean that the good answer was not
        // accepted at once.
        EXPECT_EQ(requestsFor(rawPath), 2);
    }
}

// An HTTP 404 or 403 is final after one request, while a 503 or a cut body uses up all four tries.
// Unlike a checksum failure, none of them leaves a file under the target's name.
TEST_F(DownloadTest, PermanentFailuresLeaveNoFile) {
    struct Case {
        const char* name;
        Reply reply;
        int requests;  // 1: not retried; 1 + retries: retried until the tries ran out
        const char* inMessage;
    };
    Reply cut = Reply::text(std::string(50000, 'c'));
    cut.cutAt = 100;
    const Case cases[] = {
        {"404", Reply::text("no such file", 404), 1, "HTTP 404"},
        {"403", Reply::text("forbidden", 403), 1, "HTTP 403"},
        {"always 503", Reply::text("busy", 503), 4, "HTTP 503"},
        {"always cut off", cut, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rawPath = std::string("/gone/") + std::to_string(&c - cases);
        server.route(rawPath, c.reply);
        const fs::path target = dir / "gone" / std::to_string(&c - cases);
        try {
            // With neither hash nor size given, a cut-off body has to be recognised from the
            // transfer itself.
            ensureFiles({DownloadItem{url(rawPath), target, std::nullopt, std::nullopt, false}},
                        options);
            ADD_FAILURE() << "no DownloadError";
        } catch (const DownloadError& e) {
            EXPECT_THAT(e.what(), HasSubstr(url(rawPath)));
            EXPECT_THAT(e.what(), HasSubstr(c.inMessage));
        }
        EXPECT_EQ(requestsFor(rawPath), c.requests);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_THAT(temporaryLeftovers(dir.path()), ::testing::IsEmpty());
    }
}

TEST_F(DownloadTest, OneFailureAbortsTheRestWithoutLeftovers) {
    std::vector<DownloadItem> items;
    for (int i = 0; i < 40; ++i) {
        Reply slow = Reply::text(bodyFor(i));
        // The delay keeps several transfers in flight when the missing file fails, so the abort
        // has real work to stop and clean up.
        slow.delay = std::chrono::milliseconds(50);
        server.route("/s/" + std::to_string(i), slow);
        items.push_back(DownloadItem{url("/s/" + std::to_string(i)), dir / "s" / std::to_string(i),
                                     sha1Of(bodyFor(i)), std::nullopt, false});
    }
    // At index 2 the bad item is among the first 8 to start, long before the list of 41 is
    // finished.
    items.insert(items.begin() + 2, DownloadItem{url("/missing"), dir / "s" / "missing",
                                                 std::nullopt, std::nullopt, false});
    EXPECT_THROW(ensureFiles(items, options), DownloadError);
    EXPECT_THAT(temporaryLeftovers(dir.path()), ::testing::IsEmpty());
    // Whatever did arrive is whole and correct.
    for (const DownloadItem& item : items) {
        if (fs::exists(item.target)) {
            // Reading sha1 needs no check here: the only item without one is the missing file,
            // whose target never comes into being.
            EXPECT_EQ(sha1OfFile(item.target), *item.sha1);
        }
    }
}

// One target with two different hashes cannot satisfy both, so the whole call is refused before
// the first request. Identical duplicates, as in the parallel test, are merged instead.
TEST_F(DownloadTest, ConflictingDuplicatesAreRefused) {
    const fs::path target = dir / "x.jar";
    EXPECT_THROW(ensureFiles({DownloadItem{url("/x1"), target, sha1Of("one"), std::nullopt, false},
                              DownloadItem{url("/x2"), target, sha1Of("two"), std::nullopt, false}},
                             options),
                 DownloadError);
    EXPECT_TRUE(server.requests().empty());
}

// The mirror address replaces the scheme, and the upstream host becomes the first part of the
// path, so files of different hosts cannot collide. ensureFiles and fetchText both follow this
// rule.
TEST_F(DownloadTest, MirrorCarriesTheUpstreamHostInThePath) {
    ScopedEnv mirror("VARNEL_UPSTREAM_MIRROR", server.baseUrl());  // ends in "/"
    const std::string jar = "jar bytes";
    server.route("/libraries.minecraft.net/com/x/x.jar", Reply::text(jar));
    server.route("/piston-meta.mojang.com/mc/game/version_manifest_v2.json", Reply::json("{}"));

    ensureFiles({DownloadItem{"https://libraries.minecraft.net/com/x/x.jar", dir / "x.jar",
                              sha1Of(jar), jar.size(), false}},
                options);
    EXPECT_EQ(test::readText(dir / "x.jar"), jar);
    EXPECT_EQ(fetchText("https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", options),
              "{}");

    std::vector<std::string> paths;
    for (const auto& r : server.requests()) {
        paths.push_back(r.rawPath);
    }
    // The order is fixed because the two calls run one after the other, each with a single
    // request.
    EXPECT_THAT(paths,
                ::testing::ElementsAre("/libraries.minecraft.net/com/x/x.jar",
                                       "/piston-meta.mojang.com/mc/game/version_manifest_v2.json"));
}

TEST_F(DownloadTest, FetchTextRetriesAndFails) {
    auto served = std::make_shared<std::atomic<int>>(0);
    server.handler([served](const test::RecordedRequest& r) -> std::optional<Reply> {
        if (r.rawPath != "/manifest.json") {
            // No reply from the handler means the path is unknown, and the server answers it with
            // the 404 that the second half of this test expects.
            return std::nullopt;
        }
        return (*served)++ == 0 ? Reply::text("busy", 503) : Reply::json(R"({"latest":{}})");
    });
    EXPECT_EQ(fetchText(url("/manifest.json"), options), R"({"latest":{}})");
    EXPECT_EQ(requestsFor("/manifest.json"), 2);
    try {
        fetchText(url("/nothing.json"), options);
        ADD_FAILURE() << "no DownloadError";
    } catch (const DownloadError& e) {
        EXPECT_THAT(e.what(), HasSubstr("HTTP 404"));
    }
}

// Three servers' answers are compared: a certificate from an unknown authority and a redirect to
// plain HTTP must fail, while a redirect that stays on HTTPS is followed.
TEST_F(DownloadTest, RefusesUntrustedServersAndPlainHttpRedirects) {
    HttpsServer stranger(test::untrustedPki());
    stranger.route("/a", Reply::text("a"));
    Reply downgrade;
    downgrade.redirect = "http://127.0.0.1:" + std::to_string(server.port()) + "/a";
    server.route("/down", downgrade);
    Reply sideways;
    sideways.redirect = url("/a");
    server.route("/side", sideways);
    server.route("/a", Reply::text("a"));

    EXPECT_THROW(fetchText(stranger.baseUrl() + "a", options), DownloadError);
    // An empty log shows that the connection was given up during the TLS handshake, before any
    // request was sent.
    EXPECT_TRUE(stranger.requests().empty());
    EXPECT_THROW(fetchText(url("/down"), options), DownloadError);
    // Has to come before the "/side" fetch, which requests "/a" itself and would raise the count.
    EXPECT_EQ(requestsFor("/a"), 0);
    EXPECT_EQ(fetchText(url("/side"), options), "a");
}

}  // namespace
}  // namespace varnel::gamelib
