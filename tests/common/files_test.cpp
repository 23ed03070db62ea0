/*
 * Checks that writeFileAtomic either replaces a file completely or leaves the folder as it was,
 * and that temporary names can be recognised and swept up. Most tests compare the folder's full
 * listing, so a stray temporary file fails them even when the target itself is right.
 */
#include <gtest/gtest.h>

#include "common/files.h"
#include "tests/support/file_size_cap.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace varnel {
namespace {

// Sorted, because directory iteration has no fixed order and the callers compare whole lists.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        out.push_back(pathToUtf8(e.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNothingElse) {
    test::TempDir dir(" с пробелом");
    const fs::path target = dir / "файл.txt";
    writeFileAtomic(target, "first");
    // The explicit length of 7 keeps the NUL byte and what follows; built from the bare literal,
    // the string would end after "sec".
    writeFileAtomic(target, std::string("sec\0ond", 7));
    EXPECT_EQ(test::readText(target), std::string("sec\0ond", 7));
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"файл.txt"});
}

TEST(WriteFileAtomic, AWriteThatFailsPartWayKeepsTheOldContentAndLeavesNoTemporary) {
    test::TempDir dir;
    const fs::path target = dir / "servers.dat";
    writeFileAtomic(target, "old list");
    {
        // 4096 bytes against a limit of 1024 make the write fail part way. The inner scope lifts
        // the cap before the results are read.
        test::FileSizeCap cap(1024);
        EXPECT_ANY_THROW(writeFileAtomic(target, std::string(4096, 'n')));
    }
    EXPECT_EQ(test::readText(target), "old list");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"servers.dat"});
}

TEST(WriteFileAtomic, TargetThatCannotBeReplacedLeavesNoTemporary) {
    test::TempDir dir;
    // A folder with something in it cannot be replaced by a file, so the failure comes from the
    // target and not from writing the new content.
    test::writeText(dir / "busy/inside", "x");
    EXPECT_ANY_THROW(writeFileAtomic(dir / "busy", "new"));
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"busy"});
    EXPECT_EQ(test::readText(dir / "busy/inside"), "x");
}

TEST(WriteFileAtomic, MissingFolderThrowsAndCreatesNothing) {
    test::TempDir dir;
    EXPECT_ANY_THROW(writeFileAtomic(dir / "missing/data.json", "x"));
    EXPECT_TRUE(names(dir.path()).empty());
}

TEST(TemporaryNames, AreRecognisedAndCleanedUp) {
    test::TempDir dir;
    const fs::path temp = temporaryPathFor(dir / "mod.jar");
    EXPECT_EQ(temp.parent_path(), dir.path());
    EXPECT_TRUE(isTemporaryName(pathToUtf8(temp.filename())));
    EXPECT_FALSE(isTemporaryName("mod.jar"));
    // Two calls for the same target must give different names, so that writers do not share a
    // temporary file.
    EXPECT_NE(temporaryPathFor(dir / "mod.jar"), temp);
    test::writeText(temp, "half");
    test::writeText(dir / "mod.jar", "whole");
    EXPECT_EQ(removeTemporaryLeftovers(dir.path()), 1);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"mod.jar"});
}

}  // namespace
}  // namespace varnel
