/*
 * Checks that compareVersions orders dotted numeric versions by value and throws VersionError for
 * text that is not one.
 */
#include <gtest/gtest.h>

#include "common/version.h"

namespace varnel {
namespace {

struct VersionCase {
    const char* a;
    const char* b;
    int expected;  // sign of compareVersions(a, b)
};

TEST(CompareVersions, ComparesNumericallyComponentByComponent) {
    const VersionCase cases[] = {
        {"0.0.8", "0.0.8", 0},  {"0.0.10", "0.0.8", 1},  {"0.0.9", "0.0.10", -1},
        {"1.20", "1.20.0", 0},  {"1.20", "1.20.0.0", 0}, {"1.20.1", "1.20", 1},
        {"1", "0.99.99", 1},    {"47.2.0", "47.10", -1}, {"007", "7", 0},
        {"0.0.8", "0.0.08", 0}, {"2.0", "10.0", -1},     {"18446744073709551615", "1", 1},
    };
    for (const auto& c : cases) {
        const int got = compareVersions(c.a, c.b);
        // Reduces the result to its sign, as its size is not part of the contract: 5 gives 1 - 0 =
        // 1 and -3 gives 0 - 1 = -1.
        EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.a << " vs " << c.b;
        const int back = compareVersions(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(CompareVersions, RejectsTextThatIsNoVersion) {
    // The last entry is 2^64, one more than the largest component accepted above. Each text is
    // tried on both sides, so a valid partner cannot hide a bad one.
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2a", "v1.2", "-1", "+1", " 1", "1 ",
                            "1.20.1-pre1", "abc", "1,2", "18446744073709551616"}) {
        EXPECT_THROW(compareVersions(bad, "1.0"), VersionError) << '"' << bad << '"';
        EXPECT_THROW(compareVersions("1.0", bad), VersionError) << '"' << bad << '"';
    }
}

TEST(CompareVersions, ErrorIsCatchableAsInvalidArgument) {
    try {
        compareVersions("x", "1");
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("x"), std::string::npos);
    }
}

}  // namespace
}  // namespace varnel
