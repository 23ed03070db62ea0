/*
 * Writes version JSONs to a temporary game folder, loads them with loadVersion and checks how a
 * chain of inheritsFrom links is merged into one document. The libraryFiles tests skip the disk
 * and pass a JSON directly, to see which files a host needs and where they come from. The last
 * tests list the installed versions and find the default game folder. vanilla() is the parent that
 * loader() names, so both must be written before the loader can be loaded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gamelib/gamelib.h"
#include "gamelib/safe_path.h"
#include "gamelib/version_json.h"
#include "tests/gamelib/version_fixture.h"
#include "tests/support/temp_dir.h"

namespace varnel::gamelib {
namespace {

using nlohmann::json;

json vanilla() {
    return {
        {"id", "1.20.1"},
        {"type", "release"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"assets", "5"},
        {"downloads", {{"client", {{"url", "https://x/client.jar"}, {"sha1", "s"}}}}},
        {"logging", {{"client", {{"argument", "-Dlog=${path}"}, {"file", {{"id", "c.xml"}}}}}}},
        {"arguments",
         {{"game", {"--username", "${auth_player_name}"}}, {"jvm", {"-cp", "${classpath}"}}}},
        {"libraries",
         {artifactLibrary("org.ow2.asm:asm:9.3", "org/ow2/asm/asm/9.3/asm-9.3.jar"),
          artifactLibrary("com.mojang:brigadier:1.1.8", "com/mojang/brigadier/1.1.8/b.jar"),
          artifactLibrary("org.lwjgl:lwjgl:3.3.1", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"),
          artifactLibrary("org.lwjgl:lwjgl:3.3.1:natives-linux",
                          "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar")}},
    };
}

// Has no assets or downloads, so those can only come from the parent. Its libraries carry just a
// name and a repository, which leaves path and address to be derived. The asm entry is a newer
// version of one that vanilla() also lists.
json loader() {
    return {
        {"id", "fabric-loader-0.15.0-1.20.1"},
        {"inheritsFrom", "1.20.1"},
        {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
        {"logging", json::object()},
        {"arguments",
         {{"game", json::array()}, {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
        {"libraries",
         {{{"name", "org.ow2.asm:asm:9.6"}, {"url", "https://maven.fabricmc.net/"}},
          {{"name", "net.fabricmc:fabric-loader:0.15.0"}, {"url", "https://maven.fabricmc.net/"}}}},
    };
}

TEST(VersionJson, LoaderVersionsMergeOverTheirParent) {
    test::TempDir game;
    writeVersion(game.path(), vanilla());
    writeVersion(game.path(), loader());

    const auto loaded = loadVersion(game.path(), "fabric-loader-0.15.0-1.20.1");
    const auto& merged = loaded.merged;
    // The chain runs from the requested version to its root, the opposite of the order in which
    // argument lists are joined.
    EXPECT_EQ(loaded.chain, (std::vector<std::string>{"fabric-loader-0.15.0-1.20.1", "1.20.1"}));
    EXPECT_EQ(merged["id"], "fabric-loader-0.15.0-1.20.1");
    EXPECT_EQ(merged["mainClass"], "net.fabricmc.loader.impl.launch.knot.KnotClient");
    // The merged document stands alone, so the link to a parent must not remain in it.
    EXPECT_FALSE(merged.contains("inheritsFrom"));
    EXPECT_EQ(merged["assets"], "5");
    // An empty logging object in the loader keeps the game's logging.
    EXPECT_EQ(merged["logging"]["client"]["argument"], "-Dlog=${path}");
    // Argument lists: the parent's, then the child's.
    EXPECT_EQ(
        merged["arguments"]["jvm"],
        json::parse(R"(["-cp","${classpath}","-DFabricMcEmu= net.minecraft.client.main.Main "])"));
    // The child's libraries first; its asm replaces the parent's asm of another version.
    std::vector<std::string> names;
    // Order matters, as the class path follows it. Both lwjgl entries survive although group,
    // artifact and version are equal, because the natives classifier makes them different
    // libraries.
    for (const auto& library : merged["libraries"]) {
        names.push_back(library["name"]);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"org.ow2.asm:asm:9.6", "net.fabricmc:fabric-loader:0.15.0",
                                        "com.mojang:brigadier:1.1.8", "org.lwjgl:lwjgl:3.3.1",
                                        "org.lwjgl:lwjgl:3.3.1:natives-linux"}));
    // No jar of its own: the game's jar is used.
    EXPECT_EQ(loaded.clientJarId, "1.20.1");
}

TEST(VersionJson, ThreeLevelsMergeInOrderAndAJarKeyIsHonoured) {
    test::TempDir game;
    writeVersion(game.path(), vanilla());
    auto middle = loader();
    writeVersion(game.path(), middle);
    json top = {{"id", "pack-1"},
                {"inheritsFrom", "fabric-loader-0.15.0-1.20.1"},
                {"jar", "1.20.1"},
                {"arguments", {{"game", {"--extra"}}}},
                {"libraries", {{{"name", "com.example:top:1"}}}}};
    writeVersion(game.path(), top);
    const auto loaded = loadVersion(game.path(), "pack-1");
    // The nearest child wins the front place at each level: the pack's library, then the loader's,
    // then the game's. Arguments go the other way, so --extra ends up behind the game's own.
    EXPECT_EQ(loaded.merged["libraries"][0]["name"], "com.example:top:1");
    EXPECT_EQ(loaded.merged["libraries"][1]["name"], "org.ow2.asm:asm:9.6");
    EXPECT_EQ(loaded.merged["arguments"]["game"],
              json::parse(R"(["--username","${auth_player_name}","--extra"])"));
    EXPECT_EQ(loaded.clientJarId, "1.20.1");
}

TEST(VersionJson, BrokenChainsFailWithAMessage) {
    test::TempDir game;
    writeVersion(game.path(), loader());  // its parent is missing
    EXPECT_THROW(loadVersion(game.path(), "fabric-loader-0.15.0-1.20.1"), std::runtime_error);

    writeVersion(game.path(), {{"id", "a"}, {"inheritsFrom", "b"}});
    writeVersion(game.path(), {{"id", "b"}, {"inheritsFrom", "a"}});
    // The two versions name each other as parent. Loading has to notice the repeat and throw, or
    // it would follow the links forever.
    EXPECT_THROW(loadVersion(game.path(), "a"), std::runtime_error);

    writeVersion(game.path(), {{"id", "c"}, {"inheritsFrom", "../../etc"}});
    // The parent id becomes part of a file path, so it is checked like any other name before a
    // file is opened.
    EXPECT_THROW(loadVersion(game.path(), "c"), UnsafePathError);

    test::writeText(game.path() / "versions" / "d" / "d.json", "{not json");
    // The JSON library's parse error does not derive from std::runtime_error, so loadVersion has
    // to turn it into one for callers that catch only that type.
    EXPECT_THROW(loadVersion(game.path(), "d"), std::runtime_error);
}

TEST(VersionJson, LibraryFilesFollowRulesNativesAndRepositories) {
    json version = vanilla();
    auto& libraries = version["libraries"];
    // This entry has classifiers but no artifact, so it yields a natives jar and nothing else.
    // ${arch} becomes the word size: on the x86_64 Windows host natives-windows-${arch} turns into
    // natives-windows-64, which must then be a key under classifiers.
    libraries.push_back(
        {{"name", "org.lwjgl.lwjgl:lwjgl-platform:2.9.4"},
         {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows-${arch}"}}},
         {"extract", {{"exclude", {"META-INF/"}}}},
         {"downloads",
          {{"classifiers",
            {{"natives-linux",
              {{"path", "p/natives-linux.jar"}, {"url", "https://h/l.jar"}, {"sha1", "11"}}},
             {"natives-windows-64",
              {{"path", "p/natives-windows-64.jar"}, {"url", "https://h/w.jar"}}}}}}}});
    libraries.push_back({{"name", "com.example:maconly:1"},
                         {"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}}});
    // With no downloads object, the path is derived from the Maven name and appended to the
    // repository address. There is no hash to copy, so sha1 stays unset.
    libraries.push_back({{"name", "net.minecraftforge:forge:1.12.2-14.23.5.2860"},
                         {"url", "http://files.minecraftforge.net/maven/"}});
    libraries.push_back(
        {{"name", "com.example:processed:1"},
         {"downloads", {{"artifact", {{"path", "x/processed.jar"}, {"url", ""}}}}}});

    // The first four files come from vanilla(), so the entries added above start at index 4. The
    // library for osx is left out and takes no index, which puts forge at 5 and the processed jar
    // at 6.
    const auto onLinux = libraryFiles(version, linuxHost());
    std::vector<std::string> paths;
    for (const auto& file : onLinux) {
        paths.push_back(file.path);
    }
    EXPECT_EQ(paths,
              (std::vector<std::string>{
                  "org/ow2/asm/asm/9.3/asm-9.3.jar", "com/mojang/brigadier/1.1.8/b.jar",
                  "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                  "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar", "p/natives-linux.jar",
                  "net/minecraftforge/forge/1.12.2-14.23.5.2860/"
                  "forge-1.12.2-14.23.5.2860.jar",
                  "x/processed.jar"}));
    EXPECT_TRUE(onLinux[4].extract);
    EXPECT_EQ(onLinux[4].excludes, std::vector<std::string>{"META-INF/"});
    EXPECT_EQ(onLinux[4].sha1, "11");
    // Old repositories are fetched over https too.
    EXPECT_EQ(onLinux[5].url,
              "https://files.minecraftforge.net/maven/net/minecraftforge/forge/"
              "1.12.2-14.23.5.2860/forge-1.12.2-14.23.5.2860.jar");
    EXPECT_FALSE(onLinux[5].sha1);
    EXPECT_EQ(onLinux[6].url, "");

    const auto onWindows = libraryFiles(version, windowsHost());
    bool hasWindowsNatives = false;
    for (const auto& file : onWindows) {
        hasWindowsNatives = hasWindowsNatives || file.path == "p/natives-windows-64.jar";
        EXPECT_NE(file.path, "p/natives-linux.jar");
    }
    EXPECT_TRUE(hasWindowsNatives);
}

TEST(VersionJson, HostileLibraryPathsAndUrlsAreRefused) {
    for (const char* path : {"../../outside.jar", "/abs.jar", "C:/x.jar", "a\\b.jar"}) {
        json version = {{"libraries", {artifactLibrary("a:b:1", path)}}};
        EXPECT_THROW(libraryFiles(version, linuxHost()), UnsafePathError) << path;
    }
    // The repository address comes from the version file, so a scheme that would read local files
    // has to be refused.
    json version = {{"libraries", {{{"name", "a:b:1"}, {"url", "file:///etc/"}}}}};
    EXPECT_THROW(libraryFiles(version, linuxHost()), std::runtime_error);
    // No path is written here, but the name turns into a/../1/..-1.jar. Derived paths therefore
    // need the same check as listed ones.
    json dotted = {{"libraries", {{{"name", "a:..:1"}}}}};
    EXPECT_THROW(libraryFiles(dotted, linuxHost()), UnsafePathError);
}

}  // namespace
}  // namespace varnel::gamelib

namespace varnel::gamelib {
namespace {

TEST(InstalledVersions, OnlyReadableVersionFilesCountSortedById) {
    test::TempDir game;
    EXPECT_TRUE(listInstalledVersions(game.path()).empty());  // no versions folder yet
    writeVersion(game.path(), {{"id", "1.20.1"}});
    writeVersion(game.path(), {{"id", "1.12.2"}});
    writeVersion(game.path(), {{"id", "fabric-loader-0.15.0-1.20.1"}, {"inheritsFrom", "1.20.1"}});
    // Each of these fails for one reason: cut-off JSON, an array at the top, no id, a file not
    // named after its folder, and a file lying directly in versions. They are skipped without an
    // exception, so one damaged install does not hide the others.
    test::writeText(game.path() / "versions/broken/broken.json", "{\"id\": ");
    test::writeText(game.path() / "versions/list/list.json", "[\"list\"]");
    test::writeText(game.path() / "versions/noid/noid.json", "{\"type\": \"release\"}");
    test::writeText(game.path() / "versions/other/named-otherwise.json", "{\"id\": \"other\"}");
    test::writeText(game.path() / "versions/stray.json", "{\"id\": \"stray\"}");
    std::vector<std::string> ids;
    for (const auto& version : listInstalledVersions(game.path())) {
        ids.push_back(version.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1.12.2", "1.20.1", "fabric-loader-0.15.0-1.20.1"}));
}

TEST(InstalledVersions, DefaultGameDirectoryIsInTheHomeFolder) {
#ifndef _WIN32
    // The folder name is not ASCII, so the result also shows that the value of HOME passes through
    // as UTF-8.
    test::ScopedEnv home("HOME", "/home/игрок");
#ifdef __APPLE__
    // On macOS the folder sits under Application Support and has no leading dot, unlike on other
    // Unix systems.
    EXPECT_EQ(defaultGameDirectory(), "/home/игрок/Library/Application Support/minecraft");
#else
    EXPECT_EQ(defaultGameDirectory(), "/home/игрок/.minecraft");
#endif
#endif
}

}  // namespace
}  // namespace varnel::gamelib
