/*
 * Feeds the installer manifests whose paths, link targets or hashes would lead outside their own
 * folder, and expects it to throw. Each test publishes its manifest on the fixture's local mirror
 * and installs into a temporary game directory. The tests of file and link names also look at the
 * disk, because an exception that comes after the write would be too late.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gamelib/runtime.h"
#include "gamelib/safe_path.h"
#include "tests/gamelib/install_fixture.h"
#include "tests/gamelib/version_fixture.h"

namespace varnel::gamelib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class HostileManifest : public InstallTest {
  protected:
    // Serves a runtime index whose only component has this manifest.
    void serveRuntime(const json& files) {
        // The manifest goes first because the index below embeds the download record that
        // publishing returns. Repeated calls reuse the same two addresses, so the loop over cases
        // relies on the latest publication being the one served.
        const auto manifest =
            mirror.publish("https://piston-meta.mojang.com/v1/objects/evil/manifest.json",
                           json{{"files", files}}.dump());
        json release = {{{"manifest", manifest}, {"version", {{"name", "17"}}}}};
        mirror.publish(RUNTIME_INDEX_URL, json{{"linux", {{"java-runtime-evil", release}}}}.dump());
    }
    json file() {
        // Publishing the content gives the entry a real download record, so a refusal comes from
        // the entry's path and not from a download that could not succeed.
        return {{"type", "file"},
                {"downloads",
                 {{"raw",
                   mirror.publish("https://piston-meta.mojang.com/v1/objects/evil/x", "evil")}}}};
    }
    json link(const std::string& target) { return {{"type", "link"}, {"target", target}}; }

    std::vector<std::string> everythingIn(const fs::path& root) {
        std::vector<std::string> names;
        // The iterator does not follow directory symlinks by default, so a link shows up as one
        // name without the files behind it.
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            names.push_back(entry.path().lexically_relative(root).generic_string());
        }
        // Directory order is unspecified, so the names are sorted before they are compared with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(HostileManifest, RuntimePathsAndLinksThatLeaveTheRuntimeAreRefused) {
    // The runtime lives in runtime/java-runtime-evil, so "../../escape" would land in the game
    // directory itself. Link targets count from the folder that holds the link: from bin,
    // "../../../../escape" ends up beside the game directory. Backslashes and drive prefixes are
    // refused on Linux as well. In the "lib" case the file's own name is harmless, and only the
    // link before it leads out.
    const json cases[] = {
        {{"../../escape", file()}},
        {{"/tmp/escape", file()}},
        {{"bin\\..\\..\\escape", file()}},
        {{"C:escape", {{"type", "directory"}}}},
        {{"bin/../../../escape", {{"type", "directory"}}}},
        {{"lib", link("../../..")}, {"lib/escape", file()}},
        {{"bin/java", link("/usr/bin/java")}},
        {{"bin/java", link("../../../../escape")}},
    };
    for (const auto& files : cases) {
        // A new directory for each case keeps the listing below free of what an earlier case
        // wrote.
        test::TempDir fresh;
        serveRuntime(files);
        EXPECT_THROW(installRuntime("java-runtime-evil", fresh.path(), "linux", {}),
                     UnsafePathError)
            << files.dump();
        // Nothing at all was written but the runtime's (empty) folder and its manifest.
        EXPECT_EQ(everythingIn(fresh.path()),
                  (std::vector<std::string>{"runtime", "runtime/java-runtime-evil",
                                            "runtime/java-runtime-evil.json"}))
            << files.dump();
    }
}

TEST_F(HostileManifest, ALinkLeftInTheRuntimeCannotCarryFilesOutside) {
    // This folder is inside the game directory but outside the runtime, so the boundary under test
    // is the component's own folder. The name "bin/java" is harmless here. The danger is the link
    // already on disk at bin, which a check of the manifest's text alone would miss.
    const auto outside = game.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(game.path() / "runtime/java-runtime-evil");
    fs::create_directory_symlink(outside, game.path() / "runtime/java-runtime-evil/bin");
    serveRuntime({{"bin/java", file()}});
    EXPECT_THROW(installRuntime("java-runtime-evil", game.path(), "linux", {}), UnsafePathError);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(HostileManifest, AssetNamesOfCopiedLayoutsStayInTheirFolder) {
    const std::string bytes = "sound";
    // The object is served under its true hash, so its download can succeed and the asset's name
    // is the only reason left to refuse it.
    const auto object =
        mirror.publish("https://resources.download.minecraft.net/" +
                           test::sha1Hex(bytes).substr(0, 2) + "/" + test::sha1Hex(bytes),
                       bytes);
    for (const char* name : {"../../../escape.ogg", "/tmp/escape.ogg", "a\\..\\..\\escape.ogg"}) {
        // Both flags make the install copy assets to paths built from their names, whereas
        // assets/objects uses paths built from hashes.
        for (const char* layout : {"virtual", "map_to_resources"}) {
            test::TempDir fresh;
            const json index = {
                {layout, true},
                {"objects", {{name, {{"hash", object["sha1"]}, {"size", object["size"]}}}}}};
            auto indexDownload = mirror.publish(
                "https://piston-meta.mojang.com/v1/objects/evil/legacy.json", index.dump());
            indexDownload["id"] = "legacy";
            writeVersion(fresh.path(),
                         {{"id", "old"}, {"mainClass", "M"}, {"assetIndex", indexDownload}});
            EXPECT_THROW(installGameVersion("old", fresh.path()), UnsafePathError)
                << name << " " << layout;
            // From assets/virtual/legacy, three steps up end in the game directory, so the file is
            // looked for there as well as one level higher.
            EXPECT_FALSE(fs::exists(fresh.path().parent_path() / "escape.ogg"));
            EXPECT_FALSE(fs::exists(fresh.path() / "escape.ogg"));
        }
    }
    // A hash that is no hash would name a path too.
    test::TempDir fresh;
    // An object's path is the first two characters of its hash as a folder, then the whole hash.
    // Here the folder would be ".." and the rest would climb further.
    auto indexDownload =
        mirror.publish("https://piston-meta.mojang.com/v1/objects/evil/bad.json",
                       R"({"objects":{"a.ogg":{"hash":"../../../../x","size":1}}})");
    indexDownload["id"] = "bad";
    writeVersion(fresh.path(), {{"id", "bad"}, {"mainClass", "M"}, {"assetIndex", indexDownload}});
    EXPECT_THROW(installGameVersion("bad", fresh.path()), std::runtime_error);
}

}  // namespace
}  // namespace varnel::gamelib
