/*
 * Checks how the distribution server turns a request path into a path below its root, what it
 * answers for folders, files and errors, and how it writes file times. The functions are called
 * directly on a temporary folder, with no network involved. The listing and timestamp tests belong
 * together: the listing must carry the very text that utcMicros gives for the file's time.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "tests/support/temp_dir.h"
#include "tools/distribution_server/site.h"

namespace fs = std::filesystem;

namespace varnel::site {
namespace {

TEST(DistributionSite, RequestPathsStayInsideTheRoot) {
    struct Case {
        const char* path;
        const char* relative;  // nullptr: refused
    };
    // Runs of slashes merge and a trailing one is dropped. The root gives an empty path, which is
    // a valid result and differs from a refusal. A "." or ".." segment is refused even where the
    // result would stay inside, as in "/./data.json".
    const Case cases[] = {
        {"//data.json", "data.json"},
        {"//mods/a//b", "mods/a/b"},
        {"/resourcepacks/", "resourcepacks"},
        {"/", ""},
        {"/mods/a b.jar", "mods/a b.jar"},
        {"/../etc/passwd", nullptr},
        {"/mods/../../x", nullptr},
        {"/./data.json", nullptr},
        {"/mods\\..\\x", nullptr},
        {"/C:/x", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = relativeFor(c.path);
        if (c.relative == nullptr) {
            EXPECT_FALSE(got) << c.path;
        } else {
            // Must be fatal, because the next check dereferences got.
            ASSERT_TRUE(got) << c.path;
            EXPECT_EQ(got->generic_string(), c.relative) << c.path;
        }
    }
    // The explicit length of 4 keeps the zero byte and the "b"; without it the view would end at
    // "/a", an ordinary path.
    EXPECT_FALSE(relativeFor(std::string_view("/a\0b", 4)));
}

TEST(DistributionSite, ListsFoldersAndServesFiles) {
    test::TempDir root;
    test::writeText(root / "mods/b.jar", "bbb");
    test::writeText(root / "mods/a/inner.jar", "i");
    // Neither this file nor the half-written one below may be listed, which is why four files give
    // just two entries.
    test::writeText(root / "mods/.hidden", "h");
    test::writeText(temporaryPathFor(root / "mods/c.jar"), "half");
    const fs::file_time_type stamp = fs::file_time_type::clock::now();
    fs::last_write_time(root / "mods/b.jar", stamp);

    const Answer listing = answer(root.path(), "//mods");
    ASSERT_EQ(listing.status, 200);
    const auto json = nlohmann::json::parse(listing.body);
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["name"], "a/");
    EXPECT_EQ(json[0]["is_dir"], true);
    EXPECT_EQ(json[1]["name"], "b.jar");
    EXPECT_EQ(json[1]["is_dir"], false);
    EXPECT_EQ(json[1]["mod_time"], utcMicros(stamp));
    // 10 for the date, 1 for "T", 8 for the time, 1 for the dot, 6 digits and the "Z" make 27.
    EXPECT_EQ(json[1]["mod_time"].get<std::string>().size(), 27u);

    const Answer file = answer(root.path(), "//mods/a//inner.jar");
    EXPECT_EQ(file.status, 200);
    ASSERT_TRUE(file.file);
    EXPECT_EQ(*file.file, root / "mods/a/inner.jar");

    // Errors must not be JSON: any JSON body of data.json would be taken as the document.
    const Answer missing = answer(root.path(), "//data.json");
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(nlohmann::json::accept(missing.body));
    // The file exists, so leaving it out of the listing is not enough: asking for it by name must
    // fail too.
    EXPECT_EQ(answer(root.path(), "/mods/.hidden").status, 404);
}

TEST(DistributionSite, TimestampsHaveSixFractionDigitsInUtc) {
    using namespace std::chrono;
    // 45045 seconds after the midnight used below, which is 12 h 30 min 45 s.
    const sys_time<microseconds> noon{seconds{1714566645} + microseconds{123456}};
    EXPECT_EQ(utcMicros(file_clock::from_sys(noon)), "2024-05-01T12:30:45.123456Z");
    // A whole second still prints six zeros, so the fraction is present whatever the time.
    const sys_time<microseconds> midnight{seconds{1714521600}};
    EXPECT_EQ(utcMicros(file_clock::from_sys(midnight)), "2024-05-01T00:00:00.000000Z");
}

}  // namespace
}  // namespace varnel::site
