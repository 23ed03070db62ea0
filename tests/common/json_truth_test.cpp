/*
 * Pins down which JSON values isSet counts as set: null, false, zero and empty strings, arrays or
 * objects do not, and everything else in the table does. Content is not interpreted, so the string
 * "0" and the array [null] are set.
 */
#include <gtest/gtest.h>

#include "common/json_truth.h"

namespace varnel {
namespace {

TEST(IsSet, FollowsTheTruthRule) {
    struct Case {
        const char* json;
        bool set;
    };
    const Case cases[] = {
        {"null", false},
        {"false", false},
        {"0", false},
        {"0.0", false},
        {"-0.0", false},
        {"\"\"", false},
        {"[]", false},
        {"{}", false},
        {"true", true},
        {"1", true},
        {"-1", true},
        {"0.5", true},
        {"\"0\"", true},
        {"\"false\"", true},
        {"\" \"", true},
        {"[0]", true},
        {"[null]", true},
        {"{\"a\":null}", true},
        {"18446744073709551615", true},
    };
    for (const auto& c : cases) {
        // Both nlohmann types are tried, since ordered_json is a separate type that keeps its keys
        // in insertion order.
        EXPECT_EQ(isSet(nlohmann::json::parse(c.json)), c.set) << c.json;
        EXPECT_EQ(isSet(nlohmann::ordered_json::parse(c.json)), c.set) << c.json;
    }
}

}  // namespace
}  // namespace varnel
