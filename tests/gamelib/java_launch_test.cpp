/*
 * Installs a version from the mirror and starts it with a real Java, so that the launch command is
 * tested by running it. A small Java class, compiled by the test and packed into the client jar,
 * takes the place of the game and writes its arguments and some system properties to a report in
 * the game directory. The test reads that report back and compares it with the launch options and
 * the installed paths. Both java and javac must be on PATH, or the test is skipped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/files.h"
#include "gamelib/gamelib.h"
#include "platform/process.h"
#include "tests/gamelib/install_fixture.h"

namespace varnel::gamelib {
namespace {

namespace fs = std::filesystem;

// Stands in for the game's main class: writes every argument and the system properties the
// launcher sets into the game directory named by --gameDir.
constexpr const char* STAND_IN = R"(package net.minecraft.client.main;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

public class Main {
    public static void main(String[] args) throws Exception {
        String gameDir = null;
        for (int i = 0; i + 1 < args.length; i++) {
            if (args[i].equals("--gameDir")) {
                gameDir = args[i + 1];
            }
        }
        List<String> lines = new ArrayList<>();
        for (String arg : args) {
            lines.add("arg " + arg);
        }
        for (String key : new String[] {"java.library.path", "java.class.path",
                                        "minecraft.launcher.brand", "log4j.configurationFile"}) {
            lines.add("prop " + key + "=" + System.getProperty(key));
        }
        Files.write(Paths.get(gameDir, "stand-in-report.txt"), lines, StandardCharsets.UTF_8);
    }
}
)";

// Searches the folders of PATH in order and returns the first match, or an empty path if there is
// none.
fs::path onSearchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH gives a null pointer, which must not be turned into a string. Empty text
    // simply yields no folders.
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const auto candidate = fs::path(folder) / name;
        // An empty entry is skipped because the candidate would be a bare name, looked up in the
        // current directory.
        if (!folder.empty() && fs::exists(candidate)) {
            // Links are resolved here, so the link made later in the runtime folder points at the
            // binary itself.
            return fs::canonical(candidate);
        }
    }
    return {};
}

// Returns the jar entry as a pair of name and bytes, or an empty list if javac did not run or
// reported errors, which the caller turns into a test failure.
std::vector<std::pair<std::string, std::string>> compiledStandIn(const fs::path& work) {
    // The folders match the package declared in the source, and javac repeats them below the
    // output folder, where the class file is read.
    const auto source = work / "src/net/minecraft/client/main/Main.java";
    test::writeText(source, STAND_IN);
    const auto result =
        runProcess("javac", {"-d", pathToUtf8(work / "classes"), pathToUtf8(source)});
    if (result.status != RunResult::Status::Exited || result.exitCode != 0) {
        return {};
    }
    return {{"net/minecraft/client/main/Main.class",
             readFile(work / "classes/net/minecraft/client/main/Main.class")}};
}

// The whole path a player takes: install from the mirror, build the command, start Java.
TEST_F(InstallTest, TheInstalledGameStartsWithThePlayersIdentityAndServer) {
    const auto java = onSearchPath("java");
    if (java.empty() || onSearchPath("javac").empty()) {
        GTEST_SKIP() << "no java/javac on PATH";
    }
    test::TempDir work;
    const auto classes = compiledStandIn(work.path());
    ASSERT_FALSE(classes.empty()) << "javac failed";
    // The class goes into the client jar, so Java can find it only if the command puts the
    // installed jar on the classpath and names the right main class.
    mirror.addVersion({.id = "1.20.1", .assetCount = 20, .clientJarEntries = classes});
    // A space, but ASCII only: Java on Linux decodes paths by the locale, which may be POSIX.
    const test::TempDir gameDir(" game dir");
    installGameVersion("1.20.1", gameDir.path());

    // The mirrored runtime is a fake; the real Java stands in its place, so the command's
    // choice of the installed runtime is what runs.
    const auto runtimeJava = gameDir.path() / "runtime/java-runtime-gamma/bin/java";
    // Creating a symlink fails if the name is taken, so the fake has to go first.
    fs::remove(runtimeJava);
    fs::create_symlink(java, runtimeJava);

    const LaunchOptions options{"0123456789abcdef0123456789abcdef", "Player_1",
                                "play.example.org:25570"};
    const auto command = buildLaunchCommand("1.20.1", gameDir.path(), options);
    ASSERT_EQ(command[0], pathToUtf8(runtimeJava));
    RunOptions run;
    run.workingDirectory = work.path();  // not the game directory: every path must be absolute
    // The first element is the program, and the rest are passed on as separate arguments, so the
    // space in the game directory needs no quoting.
    const auto result =
        runProcess(command[0], std::vector<std::string>(command.begin() + 1, command.end()), run);
    // The status comes first because an exit code means something only for a process that started
    // and ended by itself.
    ASSERT_EQ(result.status, RunResult::Status::Exited) << result.error;
    ASSERT_EQ(result.exitCode, 0);

    std::vector<std::string> lines;
    std::stringstream report(test::readText(gameDir.path() / "stand-in-report.txt"));
    for (std::string line; std::getline(report, line);) {
        lines.push_back(line);
    }
    // The report has one argument per line, so a flag's value is on the line after it. The lines
    // "arg --username" and "arg Player_1" give "Player_1" once the four characters of "arg " are
    // cut.
    auto argAfter = [&](const std::string& flag) -> std::string {
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i] == "arg " + flag) {
                return lines[i + 1].substr(4);
            }
        }
        return "<missing " + flag + ">";
    };
    // Searching backwards from position 0 tests for a prefix. The value starts after "prop ", the
    // key and "=", which is 6 plus the key's length: 23 for java.library.path. A missing key
    // returns a text that explains itself in the failure message.
    auto property = [&](const std::string& key) -> std::string {
        for (const auto& line : lines) {
            if (line.rfind("prop " + key + "=", 0) == 0) {
                return line.substr(6 + key.size());
            }
        }
        return "<missing " + key + ">";
    };
    EXPECT_EQ(argAfter("--username"), "Player_1");
    EXPECT_EQ(argAfter("--uuid"), options.uuid);
    EXPECT_EQ(argAfter("--gameDir"), pathToUtf8(gameDir.path()));
    EXPECT_EQ(argAfter("--assetsDir"), pathToUtf8(gameDir.path() / "assets"));
    EXPECT_EQ(argAfter("--assetIndex"), "5");
    // Here the server stays one argument with its port, unlike the separate --server and --port of
    // the old version format.
    EXPECT_EQ(argAfter("--quickPlayMultiplayer"), "play.example.org:25570");
    EXPECT_EQ(property("java.library.path"),
              pathToUtf8(gameDir.path() / "versions/1.20.1/natives"));
    EXPECT_EQ(property("minecraft.launcher.brand"), "varnel-launcher");
    EXPECT_EQ(property("log4j.configurationFile"),
              pathToUtf8(gameDir.path() / "assets/log_configs/client-1.12.xml"));
    const auto classpath = property("java.class.path");
    // Only the presence of these two jars is checked, so the order of the classpath and its other
    // entries may change freely.
    EXPECT_NE(classpath.find(pathToUtf8(gameDir.path() / "versions/1.20.1/1.20.1.jar")),
              std::string::npos)
        << classpath;
    EXPECT_NE(
        classpath.find(pathToUtf8(gameDir.path() / "libraries/com/example/core/1.0/core-1.0.jar")),
        std::string::npos)
        << classpath;
}

}  // namespace
}  // namespace varnel::gamelib
