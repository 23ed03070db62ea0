/*
 * Packs small zip archives, unpacks them with extractNatives and then looks at what is really on
 * disk. Besides the normal case, the tests require that an entry name or an existing link leading
 * out of the target folder stops the extraction with UnsafePathError, and that a file which is no
 * archive gives an error. jarWith() makes the input and filesUnder() lists the result.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "gamelib/natives.h"
#include "gamelib/safe_path.h"
#include "tests/support/game_mirror.h"
#include "tests/support/temp_dir.h"

namespace varnel::gamelib {
namespace {

namespace fs = std::filesystem;

fs::path jarWith(const fs::path& folder,
                 const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto jar = folder / "natives.jar";
    test::writeText(jar, test::makeZip(entries));
    return jar;
}

// A missing folder counts as empty, so callers need not care whether extraction got as far as
// creating it. Directory iteration has no fixed order, hence the sort, and generic_string() gives
// forward slashes on every platform.
std::vector<std::string> filesUnder(const fs::path& root) {
    std::vector<std::string> names;
    if (!fs::exists(root)) {
        return names;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            names.push_back(entry.path().lexically_relative(root).generic_string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Natives, UnpacksFilesLeavingOutExcludedPrefixes) {
    test::TempDir dir;
    const auto jar = jarWith(dir.path(), {{"META-INF/", ""},
                                          {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                          {"liblwjgl.so", "lwjgl"},
                                          {"sub/", ""},
                                          {"sub/libopenal.so", "openal"}});
    const auto out = dir.path() / "natives";
    extractNatives(jar, out, {"META-INF/"});
    EXPECT_EQ(filesUnder(out), (std::vector<std::string>{"liblwjgl.so", "sub/libopenal.so"}));
    EXPECT_EQ(test::readText(out / "liblwjgl.so"), "lwjgl");

    // A damaged copy of the same size is put right on the next run.
    test::writeText(out / "liblwjgl.so", "LWJGL");
    // Both texts are five bytes long, so a check by size alone would leave the damaged file in
    // place.
    extractNatives(jar, out, {"META-INF/"});
    EXPECT_EQ(test::readText(out / "liblwjgl.so"), "lwjgl");
}

TEST(Natives, HostileEntriesRefuseTheWholeArchive) {
    const char* hostile[] = {"../evil.so",     "/tmp/evil.so", "C:evil.dll",   "sub\\..\\..\\evil",
                             "sub/../../evil", "./evil.so",    "sub//evil.so", "../"};
    for (const char* name : hostile) {
        test::TempDir dir;
        // The harmless entry comes first on purpose: finding no files afterwards shows that one
        // bad name leaves nothing behind, not even entries listed before it.
        const auto jar = jarWith(dir.path(), {{"good.so", "good"}, {name, "evil"}});
        const auto out = dir.path() / "a" / "natives";
        EXPECT_THROW(extractNatives(jar, out, {}), UnsafePathError) << name;
        EXPECT_TRUE(filesUnder(out).empty()) << name;
        EXPECT_FALSE(fs::exists(dir.path() / "a" / "evil")) << name;
        EXPECT_FALSE(fs::exists(dir.path() / "evil.so")) << name;
    }
}

TEST(Natives, ALinkInTheNativesFolderCannotCarryFilesOutside) {
    test::TempDir dir;
    const auto out = dir.path() / "natives";
    fs::create_directories(out);
    fs::create_directories(dir.path() / "outside");
    fs::create_directory_symlink(dir.path() / "outside", out / "sub");
    const auto jar = jarWith(dir.path(), {{"sub/evil.so", "evil"}});
    // As text, sub/evil.so is a harmless name. It leaves the folder only through the link on disk,
    // so checking names is not enough and the target has to be resolved as well.
    EXPECT_THROW(extractNatives(jar, out, {}), UnsafePathError);
    EXPECT_TRUE(filesUnder(dir.path() / "outside").empty());
}

TEST(Natives, ABrokenArchiveIsAnError) {
    test::TempDir dir;
    test::writeText(dir.path() / "broken.jar", "not a zip at all");
    EXPECT_THROW(extractNatives(dir.path() / "broken.jar", dir.path() / "natives", {}),
                 std::runtime_error);
}

}  // namespace
}  // namespace varnel::gamelib
