/*
 * Writes small game folders into temporary directories, builds launch commands from them with
 * buildLaunchCommandFor and compares the argument lists by position or by flag. Two version JSONs
 * feed the tests: modern() holds its arguments as lists with rules, legacy() as one string with
 * placeholders. The LaunchCommand fixture writes both before a test starts, while the
 * LaunchCommandPaths tests fill a folder of their own. The host is passed in as a value, so Linux
 * and Windows commands are both checked on one machine. A version must be on disk before its
 * command is built, as an unknown id makes the call throw.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "gamelib/launch_command.h"
#include "tests/gamelib/version_fixture.h"
#include "tests/support/temp_dir.h"

namespace varnel::gamelib {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Ties a value to one allow rule that asks for the feature to be true, so the argument reaches the
// command just when that feature is on. The value may be a single string or a list; modern() uses
// both shapes.
json featureArgument(const std::string& feature, json value) {
    return {{"rules", {{{"action", "allow"}, {"features", {{feature, true}}}}}}, {"value", value}};
}

// The unconditional game arguments come first and the feature-bound ones after them. With no
// feature on, the list therefore ends with the --versionType pair, and ModernVersionOnLinux can
// compare everything behind the main class with a fixed list.
json modern() {
    json game = {"--username",    "${auth_player_name}",  "--version",   "${version_name}",
                 "--gameDir",     "${game_directory}",    "--assetsDir", "${assets_root}",
                 "--assetIndex",  "${assets_index_name}", "--uuid",      "${auth_uuid}",
                 "--accessToken", "${auth_access_token}", "--clientId",  "${clientid}",
                 "--xuid",        "${auth_xuid}",         "--userType",  "${user_type}",
                 "--versionType", "${version_type}"};
    game.push_back(featureArgument("is_demo_user", "--demo"));
    game.push_back(featureArgument("has_custom_resolution", {"--width", "${resolution_width}",
                                                             "--height", "${resolution_height}"}));
    game.push_back(
        featureArgument("has_quick_plays_support", {"--quickPlayPath", "${quickPlayPath}"}));
    game.push_back(featureArgument("is_quick_play_singleplayer",
                                   {"--quickPlaySingleplayer", "${quickPlaySingleplayer}"}));
    game.push_back(featureArgument("is_quick_play_multiplayer",
                                   {"--quickPlayMultiplayer", "${quickPlayMultiplayer}"}));
    // The three entries with os rules stand before the unconditional ones. None of them matches
    // linuxHost(), which puts -Djava.library.path at command[1]; on windowsHost() the heap dump
    // option is kept, so tests for that host look arguments up by flag.
    json jvm = json::array();
    jvm.push_back({{"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}},
                   {"value", {"-XstartOnFirstThread"}}});
    jvm.push_back({{"rules", {{{"action", "allow"}, {"os", {{"name", "windows"}}}}}},
                   {"value", "-XX:HeapDumpPath=heapdump"}});
    jvm.push_back(
        {{"rules", {{{"action", "allow"}, {"os", {{"arch", "x86"}}}}}}, {"value", "-Xss1M"}});
    for (const char* a : {"-Djava.library.path=${natives_directory}",
                          "-Dminecraft.launcher.brand=${launcher_name}", "-cp", "${classpath}"}) {
        jvm.push_back(a);
    }
    return {
        {"id", "1.20.1"},
        {"type", "release"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"assets", "5"},
        {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
        {"downloads", {{"client", {{"url", "https://x/client.jar"}}}}},
        {"logging",
         {{"client",
           {{"argument", "-Dlog4j.configurationFile=${path}"},
            {"file", {{"id", "client-1.12.xml"}}}}}}},
        {"arguments", {{"game", game}, {"jvm", jvm}}},
        {"libraries",
         {artifactLibrary("com.mojang:brigadier:1.1.8", "com/mojang/brigadier/1.1.8/b.jar"),
          artifactLibrary("org.lwjgl:lwjgl:3.3.1", "org/lwjgl/lwjgl/3.3.1/lwjgl.jar"),
          [] {
              auto l = artifactLibrary("org.lwjgl:lwjgl:3.3.1:natives-linux",
                                       "org/lwjgl/lwjgl/3.3.1/nl.jar");
              l["rules"] = {{{"action", "allow"}, {"os", {{"name", "linux"}}}}};
              return l;
          }(),
          [] {
              auto l = artifactLibrary("org.lwjgl:lwjgl:3.3.1:natives-windows",
                                       "org/lwjgl/lwjgl/3.3.1/nw.jar");
              l["rules"] = {{{"action", "allow"}, {"os", {{"name", "windows"}}}}};
              return l;
          }()}},
    };
}

// The game arguments are one string here and there is no jvm list, so the JVM arguments have to
// come from the launch code itself. There is no logging entry either, which is why the main class
// directly follows the class path in the expected command.
json legacy() {
    return {
        {"id", "1.7.10"},
        {"type", "release"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"assets", "legacy"},
        {"minecraftArguments",
         "--username ${auth_player_name} --session ${auth_session} --gameDir ${game_directory} "
         "--assetsDir ${game_assets} --uuid ${auth_uuid} --userType ${user_type} "
         "--userProperties ${user_properties}"},
        {"downloads", {{"client", {{"url", "https://x/client.jar"}}}}},
        {"libraries",
         {artifactLibrary("com.mojang:text2speech:1.10.3", "com/mojang/t2s.jar"),
          // Listed twice, once more with natives, as the old JSONs do.
          [] {
              // The artifact download stays and a classifier is added, so this single entry names
              // both the plain jar and a natives jar. The natives object maps the OS name to the
              // key that is then looked up under classifiers.
              auto l = artifactLibrary("com.mojang:text2speech:1.10.3", "com/mojang/t2s.jar");
              l["natives"] = {{"linux", "natives-linux"}};
              l["downloads"]["classifiers"] = {
                  {"natives-linux",
                   {{"path", "com/mojang/t2s-natives-linux.jar"}, {"url", "https://x/n.jar"}}}};
              return l;
          }()}},
    };
}

// Gives everything behind the first occurrence of the flag, or an empty list when the flag is
// absent or is the last element. Because the whole tail is returned, a test can also prove that
// nothing follows the arguments it expects.
std::vector<std::string> after(const std::vector<std::string>& command, const std::string& flag) {
    const auto it = std::find(command.begin(), command.end(), flag);
    if (it == command.end() || it + 1 == command.end()) {
        return {};
    }
    return {it + 1, command.end()};
}

// A flag without a value gives a text that no test expects, so the comparison fails readably.
// Calling front() on the empty vector would be undefined.
std::string valueOf(const std::vector<std::string>& command, const std::string& flag) {
    const auto rest = after(command, flag);
    return rest.empty() ? "<missing>" : rest.front();
}

bool has(const std::vector<std::string>& command, const std::string& argument) {
    return std::find(command.begin(), command.end(), argument) != command.end();
}

// GoogleTest makes a new fixture object for each test, so files and options changed in one test do
// not reach another. The player starts without a server address; tests that need one change a
// copy.
class LaunchCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        writeVersion(game.path(), modern());
        writeVersion(game.path(), legacy());
        test::writeText(game.path() / "assets" / "log_configs" / "client-1.12.xml", "<x/>");
    }
    std::string at(const std::string& relative) const { return pathToUtf8(game.path() / relative); }

    test::TempDir game;
    LaunchOptions player{"0123456789abcdef0123456789abcdef", "Стив", std::nullopt};
};

TEST_F(LaunchCommand, ModernVersionOnLinux) {
    const auto command = buildLaunchCommandFor("1.20.1", game.path(), player, linuxHost());
    // The indexing below would be undefined on a shorter vector. ASSERT leaves the test at this
    // point, where EXPECT would carry on.
    ASSERT_GE(command.size(), 10u);
    EXPECT_EQ(command[0], "java");  // no runtime installed
    EXPECT_EQ(command[1], "-Djava.library.path=" + at("versions/1.20.1/natives"));
    EXPECT_EQ(command[2], "-Dminecraft.launcher.brand=varnel-launcher");
    EXPECT_EQ(command[3], "-cp");
    EXPECT_EQ(command[4], at("libraries/com/mojang/brigadier/1.1.8/b.jar") + ":" +
                              at("libraries/org/lwjgl/lwjgl/3.3.1/lwjgl.jar") + ":" +
                              at("libraries/org/lwjgl/lwjgl/3.3.1/nl.jar") + ":" +
                              at("versions/1.20.1/1.20.1.jar"));
    EXPECT_EQ(command[5], "-Dlog4j.configurationFile=" + at("assets/log_configs/client-1.12.xml"));
    EXPECT_EQ(command[6], "net.minecraft.client.main.Main");
    const std::vector<std::string> gameArguments(command.begin() + 7, command.end());
    const std::vector<std::string> expected = {
        "--username",    "Стив",       "--version",     "1.20.1", "--gameDir", at(""),
        "--assetsDir",   at("assets"), "--assetIndex",  "5",      "--uuid",    player.uuid,
        "--accessToken", "0",          "--clientId",    "0",      "--xuid",    "0",
        "--userType",    "msa",        "--versionType", "release"};
    // The game directory is given without a trailing separator.
    auto expectedGame = expected;
    // Index 5 is the value behind --gameDir. Joining an empty relative path, as at("") does,
    // leaves a separator at the end, so that element is replaced.
    expectedGame[5] = pathToUtf8(game.path());
    EXPECT_EQ(gameArguments, expectedGame);
}

// The runtime path is put together from the component in the version's javaVersion and the host's
// runtimeJava. With that file present it is chosen over pathJava, which the Linux test gets
// because it installs no runtime.
TEST_F(LaunchCommand, WindowsGetsItsSeparatorRulesAndTheInstalledRuntime) {
    test::writeText(game.path() / "runtime" / "java-runtime-gamma" / "bin" / "javaw.exe", "x");
    const auto command = buildLaunchCommandFor("1.20.1", game.path(), player, windowsHost());
    EXPECT_EQ(command[0], at("runtime/java-runtime-gamma/bin/javaw.exe"));
    EXPECT_TRUE(has(command, "-XX:HeapDumpPath=heapdump"));
    EXPECT_FALSE(has(command, "-XstartOnFirstThread"));
    EXPECT_FALSE(has(command, "-Xss1M"));
    const auto classpath = valueOf(command, "-cp");
    EXPECT_NE(classpath.find("nw.jar;"), std::string::npos) << classpath;
    EXPECT_EQ(classpath.find("nl.jar"), std::string::npos) << classpath;
    // A drive letter has a colon too, so the search is for a colon directly in front of the game
    // directory, where it could only be a Linux separator between two entries.
    EXPECT_EQ(classpath.find(':' + at("")), std::string::npos) << classpath;
}

TEST_F(LaunchCommand, JoiningAServerUsesQuickPlayWhereTheVersionHasIt) {
    struct Case {
        std::string address;
        std::string quickPlay;
        std::string host;
        std::string port;
    };
    // A missing port becomes 25565. Quick play keeps the brackets around an IPv6 host, while
    // --server takes the host without them: [2001:db8::1]:25570 is split into 2001:db8::1 and
    // 25570. The bare ::1 is read as a host with no port, so quick play receives [::1]:25565.
    const Case cases[] = {
        {"play.example.org", "play.example.org:25565", "play.example.org", "25565"},
        {"10.0.0.5:25570", "10.0.0.5:25570", "10.0.0.5", "25570"},
        {"[2001:db8::1]:25570", "[2001:db8::1]:25570", "2001:db8::1", "25570"},
        {"[::1]", "[::1]:25565", "::1", "25565"},
        {"::1", "[::1]:25565", "::1", "25565"},
    };
    for (const auto& c : cases) {
        auto options = player;
        options.quickPlayMultiplayer = c.address;
        const auto modernCommand =
            buildLaunchCommandFor("1.20.1", game.path(), options, linuxHost());
        EXPECT_EQ(valueOf(modernCommand, "--quickPlayMultiplayer"), c.quickPlay) << c.address;
        EXPECT_EQ(valueOf(modernCommand, "--quickPlayPath"), at("quickPlay/log.json"));
        EXPECT_FALSE(has(modernCommand, "--server"));
        EXPECT_FALSE(has(modernCommand, "--quickPlaySingleplayer"));
        EXPECT_FALSE(has(modernCommand, "--demo"));

        const auto legacyCommand =
            buildLaunchCommandFor("1.7.10", game.path(), options, linuxHost());
        // The tail is compared as a whole, so the server and port pairs must also be the last
        // arguments of the command.
        EXPECT_EQ(after(legacyCommand, "--server"),
                  (std::vector<std::string>{c.host, "--port", c.port}))
            << c.address;
        EXPECT_FALSE(has(legacyCommand, "--quickPlayMultiplayer"));
    }
    const auto alone = buildLaunchCommandFor("1.20.1", game.path(), player, linuxHost());
    EXPECT_FALSE(has(alone, "--quickPlayMultiplayer"));
    EXPECT_FALSE(has(alone, "--quickPlayPath"));
}

TEST_F(LaunchCommand, UnusableServerAddressesAreRefused) {
    // A port must be a whole number from 1 to 65535, so 0, 65536 and 12ab fail. A host must not be
    // missing, begin with a dash like an option, or contain a space or line break. An opening
    // bracket has to be closed, and only a colon with a port may follow it.
    for (const char* address : {"", ":25565", "host:", "host:0", "host:65536", "host:12ab", "-Dx=1",
                                "[::1", "[::1]25565", "a b", "host\n--demo"}) {
        auto options = player;
        options.quickPlayMultiplayer = address;
        EXPECT_THROW(buildLaunchCommandFor("1.20.1", game.path(), options, linuxHost()),
                     std::runtime_error)
            << address;
    }
}

TEST_F(LaunchCommand, LegacyVersionsGetTheClassicJvmArgumentsAndTheirAssetCopy) {
    test::writeText(game.path() / "assets" / "indexes" / "legacy.json",
                    R"({"virtual":true,"objects":{}})");
    const auto command = buildLaunchCommandFor("1.7.10", game.path(), player, linuxHost());
    EXPECT_EQ(command[1], "-Djava.library.path=" + at("versions/1.7.10/natives"));
    EXPECT_EQ(command[2], "-cp");
    // The natives jar is unpacked, not put on the classpath; the doubled entry appears once.
    EXPECT_EQ(command[3],
              at("libraries/com/mojang/t2s.jar") + ":" + at("versions/1.7.10/1.7.10.jar"));
    EXPECT_EQ(command[4], "net.minecraft.client.main.Main");
    EXPECT_EQ(valueOf(command, "--assetsDir"), at("assets/virtual/legacy"));
    EXPECT_EQ(valueOf(command, "--userType"), "legacy");
    EXPECT_EQ(valueOf(command, "--session"), "-");
    EXPECT_EQ(valueOf(command, "--userProperties"), "{}");

    // The asset index decides the folder: virtual leads to assets/virtual/legacy, map_to_resources
    // to resources inside the game directory. The index is read again for each command, so
    // replacing it between two calls is enough to change --assetsDir.
    test::writeText(game.path() / "assets" / "indexes" / "legacy.json",
                    R"({"map_to_resources":true,"objects":{}})");
    EXPECT_EQ(
        valueOf(buildLaunchCommandFor("1.7.10", game.path(), player, linuxHost()), "--assetsDir"),
        at("resources"));
}

TEST(LaunchCommandPaths, SpacesAndNonAsciiStaySingleArgumentsAndValuesAreNotExpanded) {
    test::TempDir game(" с пробелом");
    writeVersion(game.path(), modern());
    // The player name is itself a placeholder and the uuid is the plain text "uuid". If inserted
    // values were scanned a second time, --username would come out as "uuid".
    LaunchOptions tricky{"uuid", "${auth_uuid}", std::nullopt};
    const auto command = buildLaunchCommandFor("1.20.1", game.path(), tricky, linuxHost());
    EXPECT_EQ(valueOf(command, "--gameDir"), pathToUtf8(game.path()));
    EXPECT_EQ(valueOf(command, "--assetsDir"), pathToUtf8(game.path() / "assets"));
    EXPECT_EQ(command[1],
              "-Djava.library.path=" + pathToUtf8(game.path() / "versions/1.20.1/natives"));
    // A value is inserted as text, never read again for placeholders.
    EXPECT_EQ(valueOf(command, "--username"), "${auth_uuid}");
}

TEST(LaunchCommandPaths, LoaderVersionsLaunchThroughTheirParent) {
    test::TempDir game;
    writeVersion(game.path(), modern());
    writeVersion(
        game.path(),
        {{"id", "fabric-loader-0.15.0-1.20.1"},
         {"inheritsFrom", "1.20.1"},
         {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
         {"arguments",
          {{"game", json::array()}, {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
         {"libraries",
          {{{"name", "net.fabricmc:fabric-loader:0.15.0"},
            {"url", "https://maven.fabricmc.net/"}}}}});
    LaunchOptions options{"u", "p", std::nullopt};
    const auto command =
        buildLaunchCommandFor("fabric-loader-0.15.0-1.20.1", game.path(), options, linuxHost());
    EXPECT_TRUE(has(command, "net.fabricmc.loader.impl.launch.knot.KnotClient"));
    EXPECT_FALSE(has(command, "net.minecraft.client.main.Main"));
    // The spaces after the equals sign and at the end belong to the argument, which must arrive
    // neither split nor trimmed.
    EXPECT_TRUE(has(command, "-DFabricMcEmu= net.minecraft.client.main.Main "));
    EXPECT_EQ(valueOf(command, "--version"), "fabric-loader-0.15.0-1.20.1");
    const auto classpath = valueOf(command, "-cp");
    const auto root = pathToUtf8(game.path());
    // Searching backwards from position 0 can match only at the very start, so this requires the
    // loader's jar to be the first entry. Its path is derived from the Maven name, as the library
    // lists no downloads.
    EXPECT_EQ(
        classpath.rfind(
            root + "/libraries/net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar:", 0),
        0u)
        << classpath;
    EXPECT_NE(classpath.find(":" + root + "/versions/1.20.1/1.20.1.jar"), std::string::npos)
        << classpath;
    // The natives folder belongs to the launched id.
    EXPECT_EQ(command[1],
              "-Djava.library.path=" + root + "/versions/fabric-loader-0.15.0-1.20.1/natives");

    EXPECT_THROW(buildLaunchCommandFor("not-installed", game.path(), options, linuxHost()),
                 std::runtime_error);
}

}  // namespace
}  // namespace varnel::gamelib
