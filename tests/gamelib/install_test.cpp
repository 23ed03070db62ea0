/*
 * Runs whole installs against the mirrored upstreams and judges them by the files on disk, the
 * requests the server saw and the progress reported. Several tests install, clear the request log
 * and install again, so that the log shows exactly what the second run fetched. Launch commands
 * are then built from the same directory, which shows that the installer and the command builder
 * agree on where things are. Failures are checked by the type of the exception and, for checksums,
 * by the path it carries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/files.h"
#include "gamelib/gamelib.h"
#include "gamelib/runtime.h"
#include "gamelib/safe_path.h"
#include "tests/gamelib/install_fixture.h"
#include "tests/gamelib/version_fixture.h"

namespace varnel::gamelib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string withoutScheme(const std::string& url) {
    return url.substr(std::string("https://").size());
}

// ASSERT macros need a void function and leave only this helper, so the calling test goes on after
// a failure here. They also guard the calls to back() below.
void expectSaneProgress(const ProgressLog& log) {
    ASSERT_FALSE(log.steps.empty());
    for (const auto& step : log.steps) {
        ASSERT_FALSE(step.maxima.empty()) << step.status;
        // Sorted order still allows equal neighbours, and the next check forbids them, so together
        // they demand strictly rising values. The series 1, 2, 2 passes the first and fails the
        // second.
        EXPECT_TRUE(std::is_sorted(step.values.begin(), step.values.end())) << step.status;
        EXPECT_EQ(std::adjacent_find(step.values.begin(), step.values.end()), step.values.end())
            << step.status << ": the same value twice";
        // A step may end without reporting a value, for instance when it had nothing to do. The
        // last maximum is the one that counts, since a step may set it more than once.
        if (!step.values.empty()) {
            EXPECT_LE(step.values.back(), step.maxima.back()) << step.status;
        }
        // Enough updates for a bar to move, few enough not to flood it.
        EXPECT_LE(step.values.size(), 200u) << step.status;
    }
}

// Returns the first step with this status, or null. The pointer leads into the log's vector, so it
// is valid only until another step is added.
const ProgressLog::Step* stepNamed(const ProgressLog& log, const std::string& status) {
    for (const auto& step : log.steps) {
        if (step.status == status) {
            return &step;
        }
    }
    return nullptr;
}

TEST_F(InstallTest, ModernVersionInstallsFullyAndASecondRunFetchesNothing) {
    const auto version = mirror.addVersion({.id = "1.20.1"});
    ProgressLog log;
    installGameVersion("1.20.1", game.path(), log.callbacks());

    const auto& root = game.path();
    EXPECT_TRUE(fs::is_regular_file(root / "versions/1.20.1/1.20.1.json"));
    EXPECT_EQ(sha1OfFile(root / "versions/1.20.1/1.20.1.jar"),
              version["downloads"]["client"]["sha1"]);
    // The set of libraries depends on the platform: the Linux natives must be there and those for
    // Windows and macOS must not, so these expectations hold on Linux only.
    for (const char* present :
         {"com/example/core/1.0/core-1.0.jar", "com/example/notmac/2.1/notmac-2.1.jar",
          "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
          "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"}) {
        EXPECT_TRUE(fs::is_regular_file(root / "libraries" / present)) << present;
    }
    for (const char* absent :
         {"com/example/maconly", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
          "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar"}) {
        EXPECT_FALSE(fs::exists(root / "libraries" / absent)) << absent;
    }
    EXPECT_TRUE(fs::is_regular_file(root / "assets/indexes/5.json"));
    EXPECT_TRUE(fs::is_regular_file(root / "assets/log_configs/client-1.12.xml"));
    int objects = 0;
    // Objects are stored under their own SHA-1, so each file name doubles as the digest its
    // content must have. The total below also catches objects that were never written, which the
    // loop alone could not notice.
    for (const auto& entry : fs::recursive_directory_iterator(root / "assets/objects")) {
        if (entry.is_regular_file()) {
            ++objects;
            EXPECT_EQ(sha1OfFile(entry.path()), entry.path().filename().string());
        }
    }
    EXPECT_EQ(objects, 300);

    const auto runtime = root / "runtime/java-runtime-gamma";
    EXPECT_EQ(test::readText(runtime / "bin/java"), mirror.runtimeFiles().at("bin/java"));
    // The execute bit is set per file: the launcher binary needs it to start, while a plain file
    // such as release must not have it.
    EXPECT_NE(fs::status(runtime / "bin/java").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(fs::status(runtime / "release").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    // The link is examined without being followed, and then its stored text. The target is
    // relative to lib/server, so "../libjsig.so" reaches lib/libjsig.so, and reading through the
    // link must give that file's content.
    EXPECT_TRUE(fs::is_symlink(runtime / "lib/server/libjsig.so"));
    EXPECT_EQ(fs::read_symlink(runtime / "lib/server/libjsig.so"), "../libjsig.so");
    EXPECT_EQ(test::readText(runtime / "lib/server/libjsig.so"),
              mirror.runtimeFiles().at("lib/libjsig.so"));

    expectSaneProgress(log);
    for (const char* status :
         {"Скачиваю игру", "Скачиваю библиотеки", "Скачиваю ассеты", "Ставлю джаву"}) {
        EXPECT_NE(stepNamed(log, status), nullptr) << status;
    }
    // This pointer is used before the second install, which adds steps to the same log and may
    // move the old ones.
    const auto* assets = stepNamed(log, "Скачиваю ассеты");
    ASSERT_NE(assets, nullptr);
    EXPECT_EQ(assets->maxima.back(), 300);
    EXPECT_EQ(assets->values.back(), 300);

    // With the log cleared, an empty list means the second run asked for nothing, not even the
    // version list or the indexes.
    server.clearRequests();
    installGameVersion("1.20.1", game.path(), log.callbacks());
    EXPECT_EQ(upstreamRequests(), std::vector<std::string>{});

    ASSERT_EQ(listInstalledVersions(game.path()).size(), 1u);
    EXPECT_EQ(listInstalledVersions(game.path())[0].id, "1.20.1");
    const auto command = buildLaunchCommand("1.20.1", game.path(), {"u", "p", std::nullopt});
    // The first element is the program to run, and it must be the installed runtime instead of
    // whichever java is on PATH.
    EXPECT_EQ(command[0], pathToUtf8(runtime / "bin/java"));
}

TEST_F(InstallTest, OnlyWhatIsMissingOrDamagedIsFetchedAgain) {
    const auto version = mirror.addVersion({.id = "1.20.1"});
    installGameVersion("1.20.1", game.path());

    // The index supplies the hash of a real object to delete. A hash that starts with "ab" is
    // stored in the folder assets/objects/ab.
    const auto index = json::parse(test::readText(game.path() / "assets/indexes/5.json"));
    const std::string hash = index["objects"].begin().value()["hash"];
    fs::remove(game.path() / "assets/objects" / hash.substr(0, 2) / hash);
    // The library still exists but has the wrong content, unlike the two deleted files, so a check
    // for existence alone would not repair it.
    test::writeText(game.path() / "libraries/com/example/core/1.0/core-1.0.jar", "damaged");
    fs::remove(game.path() / "runtime/java-runtime-gamma/bin/java");
    server.clearRequests();

    installGameVersion("1.20.1", game.path());
    auto requests = upstreamRequests();
    // Downloads may run in parallel and arrive in any order, so both lists are sorted. Comparing
    // whole lists also catches a file that was fetched twice.
    std::sort(requests.begin(), requests.end());
    std::vector<std::string> expected = {
        "libraries.minecraft.net/com/example/core/1.0/core-1.0.jar",
        withoutScheme(mirror.runtimeFileUrl("bin/java")),
        "resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash,
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(sha1OfFile(game.path() / "libraries/com/example/core/1.0/core-1.0.jar"),
              version["libraries"][0]["downloads"]["artifact"]["sha1"]);
    EXPECT_TRUE(fs::is_regular_file(game.path() / "runtime/java-runtime-gamma/bin/java"));
}

TEST_F(InstallTest, LegacyVersionsUnpackNativesAndCopyAssetsByName) {
    // An empty component means the version names no runtime. No runtime folder may then appear,
    // and the launch command falls back to plain "java".
    mirror.addVersion({.id = "1.7.10", .legacy = true, .assetCount = 40, .javaComponent = ""});
    mirror.addVersion({.id = "1.5.2",
                       .legacy = true,
                       .mapToResources = true,
                       .assetCount = 20,
                       .javaComponent = ""});
    ProgressLog log;
    installGameVersion("1.7.10", game.path(), log.callbacks());
    installGameVersion("1.5.2", game.path(), log.callbacks());
    expectSaneProgress(log);
    EXPECT_NE(stepNamed(log, "Распаковываю нативки"), nullptr);

    const auto natives = game.path() / "versions/1.7.10/natives";
    // Unpacking keeps subfolders such as sub but leaves out META-INF.
    EXPECT_EQ(test::readText(natives / "liblwjgl.so"), "native for natives-linux");
    EXPECT_EQ(test::readText(natives / "sub/libopenal.so"), "openal");
    EXPECT_FALSE(fs::exists(natives / "META-INF"));
    EXPECT_FALSE(fs::exists(game.path() / "runtime"));

    const auto index = json::parse(test::readText(game.path() / "assets/indexes/legacy.json"));
    ASSERT_EQ(index["objects"].size(), 40u);
    // Old versions look assets up by name, so each one is copied from the object store to its
    // readable path. The copy must still have the hash that the index lists.
    for (const auto& [name, object] : index["objects"].items()) {
        EXPECT_EQ(sha1OfFile(game.path() / "assets/virtual/legacy" / name), object["hash"]) << name;
    }
    // The version with mapToResources uses another index, and its copies go to resources directly
    // under the game directory.
    const auto old = json::parse(test::readText(game.path() / "assets/indexes/pre-1.6.json"));
    for (const auto& [name, object] : old["objects"].items()) {
        EXPECT_EQ(sha1OfFile(game.path() / "resources" / name), object["hash"]) << name;
    }

    const auto command = buildLaunchCommand("1.7.10", game.path(), {"u", "p", "mc.example.org"});
    EXPECT_EQ(command[0], "java");
    EXPECT_EQ(command[1], "-Djava.library.path=" + pathToUtf8(natives));
    // The address was given without a port, so 25565 is filled in. This version takes host and
    // port as separate arguments, and they must be the last four.
    EXPECT_EQ(std::vector<std::string>(command.end() - 4, command.end()),
              (std::vector<std::string>{"--server", "mc.example.org", "--port", "25565"}));

    // Natives and named copies belong to the install as well, and bringing them up to date must
    // need no download.
    server.clearRequests();
    installGameVersion("1.7.10", game.path());
    installGameVersion("1.5.2", game.path());
    EXPECT_EQ(upstreamRequests(), std::vector<std::string>{});
}

TEST_F(InstallTest, ACorruptedUpstreamFileRaisesChecksumErrorWithItsPath) {
    const auto version = mirror.addVersion({.id = "1.20.1", .assetCount = 30});
    struct Case {
        std::string url;
        fs::path target;
    };
    const std::string library = version["libraries"][0]["downloads"]["artifact"]["url"];
    // The index is read from the mirror because nothing has been installed at this point. Its
    // first hash gives one asset to damage.
    const auto index = json::parse(mirror.published(version["assetIndex"]["url"]));
    const std::string hash = index["objects"].begin().value()["hash"];
    const auto objectPath = hash.substr(0, 2) + "/" + hash;
    const Case cases[] = {
        {version["downloads"]["client"]["url"], "versions/1.20.1/1.20.1.jar"},
        {library, "libraries/com/example/core/1.0/core-1.0.jar"},
        {version["assetIndex"]["url"], "assets/indexes/5.json"},
        {"https://resources.download.minecraft.net/" + objectPath, "assets/objects/" + objectPath},
        {mirror.runtimeFileUrl("bin/java"), "runtime/java-runtime-gamma/bin/java"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty directory so that the damaged file has to be downloaded.
        // A sound copy left by an earlier case would be kept, and the damage would go unnoticed.
        test::TempDir fresh;
        mirror.corrupt(c.url);
        try {
            installGameVersion("1.20.1", fresh.path());
            // Reached only if the install returns normally. An exception of another type passes
            // the handler below and fails the test by itself.
            ADD_FAILURE() << "no error for " << c.url;
        } catch (const ChecksumError& error) {
            // Both sides are normalised because the same file can be spelled differently, for
            // example through a symlinked temporary folder.
            EXPECT_EQ(fs::weakly_canonical(error.path),
                      fs::weakly_canonical(fresh.path() / c.target));
            // A file is present at the reported path even though the install failed, so its
            // existence must not be taken as proof of a good download.
            EXPECT_TRUE(fs::exists(error.path));
        }
        // Undoing the damage keeps the next case to a single bad file. Otherwise the error could
        // name this one again.
        mirror.restore(c.url);
    }
}

TEST_F(InstallTest, UnknownAndUnsafeVersionIdsAreRefused) {
    mirror.addVersion({.id = "1.20.1", .assetCount = 1});
    EXPECT_THROW(installGameVersion("9.9.9", game.path()), std::runtime_error);
    // The id becomes both a folder name and a file name under versions, so it must be one plain
    // name. Separators of either kind, "..", a drive prefix and an empty id are refused, whereas
    // the unknown but well-formed id above only has to raise a runtime_error.
    for (const char* id : {"../1.20.1", "a/b", "..", "", "C:x", "x\\y"}) {
        EXPECT_THROW(installGameVersion(id, game.path()), UnsafePathError) << id;
    }
    EXPECT_FALSE(fs::exists(game.path() / ".." / "1.20.1"));
}

}  // namespace
}  // namespace varnel::gamelib

namespace varnel::gamelib {
namespace {

TEST_F(InstallTest, ALoaderVersionInstallsWithItsParentAndLaunches) {
    mirror.addVersion({.id = "1.20.1", .assetCount = 5});
    // This path follows from the library's name below: the dots of the group turn into slashes,
    // then come the artifact, the version and a jar named after both.
    const std::string loaderPath = "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar";
    mirror.publish("https://maven.fabricmc.net/" + loaderPath,
                   test::makeZip({{"loader.txt", "x"}}));
    // The loader's description is written straight to disk and not published, so the install must
    // accept a version it finds there. The library entry has just a name and a base address, so
    // the download address has to be put together from the two.
    writeVersion(game.path(), {{"id", "fabric-loader-0.15.0-1.20.1"},
                               {"inheritsFrom", "1.20.1"},
                               {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                               {"arguments", {{"game", json::array()}, {"jvm", json::array()}}},
                               {"libraries",
                                {{{"name", "net.fabricmc:fabric-loader:0.15.0"},
                                  {"url", "https://maven.fabricmc.net/"}}}}});
    installGameVersion("fabric-loader-0.15.0-1.20.1", game.path());
    // The parent is installed under its own id, and its jar, libraries and runtime serve the
    // loader version too.
    EXPECT_TRUE(fs::is_regular_file(game.path() / "versions/1.20.1/1.20.1.json"));
    EXPECT_TRUE(fs::is_regular_file(game.path() / "versions/1.20.1/1.20.1.jar"));
    EXPECT_TRUE(fs::is_regular_file(game.path() / "libraries" / loaderPath));
    EXPECT_TRUE(fs::is_regular_file(game.path() / "libraries/com/example/core/1.0/core-1.0.jar"));
    EXPECT_TRUE(fs::is_regular_file(game.path() / "runtime/java-runtime-gamma/bin/java"));

    const auto command =
        buildLaunchCommand("fabric-loader-0.15.0-1.20.1", game.path(), {"u", "p", std::nullopt});
    EXPECT_NE(std::find(command.begin(), command.end(),
                        "net.fabricmc.loader.impl.launch.knot.KnotClient"),
              command.end());

    server.clearRequests();
    // The loader's library entry carries no checksum, so this run has to accept the jar that is
    // already there.
    installGameVersion("fabric-loader-0.15.0-1.20.1", game.path());
    EXPECT_EQ(upstreamRequests(), std::vector<std::string>{});
}

}  // namespace
}  // namespace varnel::gamelib
