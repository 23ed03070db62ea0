/*
 * Checks the guards that keep file access inside a given folder. isSafeRelativePath and
 * isPlainName judge text alone, landsInside follows links on disk, and pathInside applies both
 * kinds of check before it returns the joined path. isSafeLinkTarget has a looser rule, since
 * links within a runtime may climb as long as they stay in it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gamelib/runtime.h"
#include "gamelib/safe_path.h"
#include "tests/support/temp_dir.h"

namespace varnel::gamelib {
namespace {

namespace fs = std::filesystem;

TEST(SafeRelativePath, RefusesEverythingThatCouldLeaveItsFolder) {
    struct Case {
        std::string text;
        bool safe;
    };
    // The verdict is the same on every platform, so backslashes and colons are refused on Linux
    // too. A path like a/./b would stay inside but is still refused, because only plain components
    // are accepted. The length is given for the last text, as the string would otherwise end at
    // its zero byte.
    const Case cases[] = {
        {"a.txt", true},
        {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", true},
        {"minecraft/sounds/ambient/cave/cave1.ogg", true},
        {"..hidden/file..", true},  // dots inside a name are fine
        {"имя с пробелом/файл.txt", true},
        {"", false},
        {"/etc/passwd", false},
        {"../outside", false},
        {"a/../../outside", false},
        {"a/..", false},
        {"..", false},
        {".", false},
        {"a/./b", false},
        {"a//b", false},
        {"a/", false},
        {"C:/Windows/win.ini", false},
        {"C:evil", false},
        {"file.txt:stream", false},
        {"a\\..\\..\\b", false},
        {"dir\\file", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSafeRelativePath(c.text), c.safe) << c.text;
    }
}

TEST(SafeRelativePath, PlainNamesAreSingleComponents) {
    EXPECT_TRUE(isPlainName("1.20.1"));
    EXPECT_TRUE(isPlainName("fabric-loader-0.15.0-1.20.1"));
    EXPECT_FALSE(isPlainName("a/b"));
    EXPECT_FALSE(isPlainName(".."));
    EXPECT_FALSE(isPlainName(""));
    EXPECT_FALSE(isPlainName("C:"));
}

TEST(SafeRelativePath, ALinkOnTheWayThatLeavesTheFolderIsRefused) {
    test::TempDir dir;
    const auto root = dir.path() / "root";
    fs::create_directories(root / "inside");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "escape");
    fs::create_directory_symlink("inside", root / "alias");

    // The file does not exist yet, so the check has to work for a path that is about to be
    // created.
    EXPECT_TRUE(landsInside(root, root / "inside" / "new.txt"));
    EXPECT_TRUE(landsInside(root, root / "alias" / "new.txt"));
    EXPECT_FALSE(landsInside(root, root / "escape" / "new.txt"));
    // Its text begins with the root's own path, so a comparison by string prefix would wrongly
    // accept it.
    EXPECT_FALSE(landsInside(root, dir.path() / "root-sibling"));
    EXPECT_THROW(pathInside(root, "escape/new.txt", "test"), UnsafePathError);
    EXPECT_THROW(pathInside(root, "../x", "test"), UnsafePathError);
    EXPECT_EQ(pathInside(root, "inside/new.txt", "test"), root / "inside" / "new.txt");
}

TEST(SafeRelativePath, RuntimeLinkTargetsStayInsideTheRuntime) {
    test::TempDir dir;
    const auto root = dir.path() / "runtime";
    fs::create_directories(root / "lib" / "server");
    struct Case {
        std::string folder;
        std::string target;
        bool safe;
    };
    // Targets are resolved from the folder that holds the link. From lib/server, ../../bin/java
    // climbs two levels and ends in the runtime's bin, while ../../../outside climbs one more and
    // ends beside the runtime. Neither bin nor the targets exist here.
    const Case cases[] = {
        {"lib/server", "../libjsig.so", true},
        {"bin", "jcontrol", true},
        {"lib/server", "../../bin/java", true},
        {"lib/server", "../../../outside", false},
        {"bin", "/usr/bin/java", false},
        {"bin", "..\\..\\x", false},
        {"bin", "C:x", false},
        {"bin", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSafeLinkTarget(root, root / c.folder, c.target), c.safe)
            << c.folder << " -> " << c.target;
    }
}

}  // namespace
}  // namespace varnel::gamelib
