/*
 * Runs two tables of cases, one for the rules that decide whether a version entry applies to a
 * host, and one for turning Maven names into repository paths and library keys. The rules arrive
 * as JSON text and are parsed in the loop, so each case shows exactly what a version file would
 * contain.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gamelib/maven.h"
#include "gamelib/rules.h"

namespace varnel::gamelib {
namespace {

using nlohmann::json;

HostSystem host(const std::string& os, const std::string& arch, const std::string& version) {
    HostSystem h;
    h.osName = os;
    h.arch = arch;
    h.osVersion = version;
    return h;
}

TEST(Rules, LastMatchingRuleWinsAndNoAllowMeansLeftOut) {
    const auto windows = host("windows", "x86_64", "10.0");
    // Differs from the first Windows host in both arch and version, so it serves as the
    // counterpart for either kind of rule.
    const auto windows32 = host("windows", "x86", "6.1");
    const auto linux = host("linux", "x86_64", "6.1.0-18-amd64");
    const auto mac = host("osx", "arm64", "23.1.0");
    struct Case {
        const char* rules;
        HostSystem on;
        Features features;
        bool allowed;
    };
    // No rules at all means allowed, but with a non-empty list the answer starts as no and each
    // matching rule replaces it. Allow followed by disallow for osx thus stays yes on Linux and
    // turns to no on the Mac. The os and features parts of one rule must both match. A feature
    // that is not set counts as false, arch is compared whole, so x86 does not match x86_64, and
    // version is a regular expression; one that cannot be compiled matches nothing and does not
    // throw.
    const Case cases[] = {
        {"null", linux, {}, true},
        {"[]", linux, {}, true},
        {R"([{"action":"allow"}])", linux, {}, true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", linux, {}, true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", mac, {}, false},
        {R"([{"action":"allow","os":{"name":"osx"}}])", linux, {}, false},
        {R"([{"action":"allow","os":{"name":"osx"}}])", mac, {}, true},
        {R"([{"action":"allow","os":{"name":"linux"}}])", linux, {}, true},
        // A lone disallow allows nothing anywhere: nothing ever said allow.
        {R"([{"action":"disallow","os":{"name":"osx"}}])", linux, {}, false},
        // Order matters: a later allow overrides an earlier disallow.
        {R"([{"action":"disallow","os":{"name":"windows"}},{"action":"allow"}])",
         windows,
         {},
         true},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", windows32, {}, true},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", windows, {}, false},
        {R"([{"action":"allow","os":{"name":"windows","version":"^10\\."}}])", windows, {}, true},
        {R"([{"action":"allow","os":{"name":"windows","version":"^10\\."}}])",
         windows32,
         {},
         false},
        {R"([{"action":"allow","os":{"version":"(unclosed"}}])", linux, {}, false},
        {R"([{"action":"allow","features":{"is_demo_user":true}}])", linux, {}, false},
        {R"([{"action":"allow","features":{"is_demo_user":true}}])",
         linux,
         {{"is_demo_user", true}},
         true},
        {R"([{"action":"allow","features":{"is_quick_play_multiplayer":true}}])",
         linux,
         {{"is_quick_play_multiplayer", false}},
         false},
        {R"([{"action":"allow","features":{"has_custom_resolution":false}}])", linux, {}, true},
        {R"([{"action":"allow","os":{"name":"linux"},"features":{"is_demo_user":true}}])",
         linux,
         {{"is_demo_user", true}},
         true},
        {R"([{"action":"allow","os":{"name":"windows"},"features":{"is_demo_user":true}}])",
         linux,
         {{"is_demo_user", true}},
         false},
        {R"("not a list")", linux, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rulesAllow(json::parse(c.rules), c.on, c.features), c.allowed)
            << c.rules << " on " << c.on.osName << "/" << c.on.arch;
    }
}

TEST(Maven, NamesBecomeRepositoryPathsAndKeys) {
    struct Case {
        const char* name;
        const char* path;
        const char* key;
    };
    // Dots become folders in the group only, not in the artifact or version. The key leaves out
    // version and extension but keeps the classifier, so two versions of lwjgl share a key while
    // its natives-linux jar has one of its own. The text behind @ replaces the jar extension.
    const Case cases[] = {
        {"org.lwjgl:lwjgl:3.3.1", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", "org.lwjgl:lwjgl"},
        {"org.lwjgl:lwjgl:3.3.1:natives-linux",
         "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar", "org.lwjgl:lwjgl:natives-linux"},
        {"de.oceanlabs.mcp:mcp_config:1.20.1-20230612.114412@zip",
         "de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/"
         "mcp_config-1.20.1-20230612.114412.zip",
         "de.oceanlabs.mcp:mcp_config"},
        {"net.minecraftforge:ForgeAutoRenamingTool:0.1.22:all",
         "net/minecraftforge/ForgeAutoRenamingTool/0.1.22/ForgeAutoRenamingTool-0.1.22-all.jar",
         "net.minecraftforge:ForgeAutoRenamingTool:all"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseMavenName(c.name);
        // The result is dereferenced below, which is undefined when parsing failed, so the test
        // must stop here.
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(mavenPath(*parsed), c.path);
        EXPECT_EQ(mavenKey(*parsed), c.key);
    }
    // Three or four parts are required, none of them empty, and an @ must be followed by an
    // extension.
    for (const char* bad : {"", "only:two", "a:b:c:d:e", "a::c", "a:b:c@"}) {
        EXPECT_FALSE(parseMavenName(bad)) << bad;
    }
}

}  // namespace
}  // namespace varnel::gamelib
