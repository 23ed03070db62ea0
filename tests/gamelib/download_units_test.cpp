/*
 * Checks the parts of the downloader that need no server: SHA-1 digests, the rewrite of upstream
 * addresses to a mirror, the default transfer count and a download call with an empty list. The
 * tables of cases print the failing case, since one test covers many inputs. Settings reach the
 * code through environment variables, so the tests that vary one hold a ScopedEnv for a single
 * loop pass.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "gamelib/download/downloader.h"
#include "gamelib/download/sha1.h"
#include "tests/support/temp_dir.h"

namespace varnel::gamelib {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(Sha1OfFile, MatchesKnownDigests) {
    struct Case {
        std::string content;
        const char* digest;
    };
    // The million-byte case spans several read chunks.
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // The cases share one file name, so each relies on the write replacing the old content:
        // bytes left over from "abc" would change the digest of the next case.
        test::writeText(dir / "f.bin", c.content);
        EXPECT_EQ(sha1OfFile(dir / "f.bin"), c.digest) << c.content.size() << " bytes";
    }
}

TEST(Sha1OfFile, ThrowsForAMissingFile) {
    TempDir dir;
    EXPECT_THROW(sha1OfFile(dir / "absent.jar"), std::runtime_error);
}

TEST(Sha1, IncrementalEqualsWhole) {
    // Feeding "a" and then "bc" must give the digest of "abc" from the table above, so the points
    // where a message is split have no effect on the result.
    Sha1 sha1;
    sha1.update("a", 1);
    sha1.update("bc", 2);
    EXPECT_EQ(sha1.finish(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // finish() starts a new message.
    EXPECT_EQ(sha1.finish(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(MirrorUrl, RewritesHttpsUpstreams) {
    struct Case {
        const char* mirror;  // nullptr: not set
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "https://libraries.minecraft.net/a/b.jar",
         "https://libraries.minecraft.net/a/b.jar"},
        {"", "https://libraries.minecraft.net/a/b.jar", "https://libraries.minecraft.net/a/b.jar"},
        {"https://m.example/base", "https://libraries.minecraft.net/a/b.jar",
         "https://m.example/base/libraries.minecraft.net/a/b.jar"},
        {"https://m.example/base/", "https://libraries.minecraft.net/a/b.jar",
         "https://m.example/base/libraries.minecraft.net/a/b.jar"},
        {"https://m.example//", "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json",
         "https://m.example/piston-meta.mojang.com/mc/game/version_manifest_v2.json"},
        {"https://m.example", "HTTPS://Maven.Example:8443/x?y=1",
         "https://m.example/Maven.Example:8443/x?y=1"},
        // Already mirrored: left alone, so applying the rewrite twice is harmless.
        {"https://m.example/base", "https://m.example/base/libraries.minecraft.net/a.jar",
         "https://m.example/base/libraries.minecraft.net/a.jar"},
        // Only a path prefix, not the mirror itself.
        {"https://m.example/base", "https://m.example/basement/a.jar",
         "https://m.example/base/m.example/basement/a.jar"},
        // Not HTTPS: not mirrored (and refused by the transfer rules later).
        {"https://m.example", "http://libraries.minecraft.net/a.jar",
         "http://libraries.minecraft.net/a.jar"},
        {"https://m.example", "https:///a.jar", "https:///a.jar"},
    };
    for (const Case& c : cases) {
        // A null mirror takes the constructor without a value, so the case does not depend on what
        // the surrounding environment holds. The pointer lets both constructors feed one variable
        // that lives until the check is done.
        auto env = c.mirror ? std::make_unique<ScopedEnv>("VARNEL_UPSTREAM_MIRROR", c.mirror)
                            : std::make_unique<ScopedEnv>("VARNEL_UPSTREAM_MIRROR");
        EXPECT_EQ(mirrorUrl(c.url), c.expected)
            << (c.mirror ? c.mirror : "(unset)") << " " << c.url;
    }
}

TEST(DefaultDownloadOptions, TransfersSettingOverridesTheDefault) {
    struct Case {
        const char* value;  // nullptr: not set
        int transfers;
    };
    // Only a whole positive number counts. Zero, a negative number, "abc", "8x" and an empty value
    // all fall back to 16, while 100000 is capped at 256 instead of being rejected.
    const Case cases[] = {
        {nullptr, 16}, {"4", 4},   {"1", 1}, {"0", 16},       {"-3", 16},
        {"abc", 16},   {"8x", 16}, {"", 16}, {"100000", 256},
    };
    for (const Case& c : cases) {
        auto env = c.value ? std::make_unique<ScopedEnv>("VARNEL_DOWNLOAD_TRANSFERS", c.value)
                           : std::make_unique<ScopedEnv>("VARNEL_DOWNLOAD_TRANSFERS");
        EXPECT_EQ(defaultDownloadOptions().transfers, c.transfers)
            << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace varnel::gamelib

namespace varnel::gamelib {
namespace {

TEST(EnsureFiles, AnEmptyListIsNothingToDo) {
    std::vector<std::pair<std::size_t, std::size_t>> reports;
    // The callback may run or stay silent for an empty list. If it does run it must report 0 of 0,
    // so a caller that works out a percentage has to cope with a total of zero.
    EXPECT_NO_THROW(ensureFiles(
        {}, defaultDownloadOptions(),
        [&](std::size_t done, std::size_t total) { reports.emplace_back(done, total); }));
    for (const auto& [done, total] : reports) {
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(total, 0u);
    }
}

}  // namespace
}  // namespace varnel::gamelib
