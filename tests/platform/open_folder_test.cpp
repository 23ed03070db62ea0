/*
 * Checks openFolder against a fake xdg-open placed first on PATH. The script runs on its own time,
 * so the test polls for the file it leaves behind.
 */
#include "platform/open_folder.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace varnel {
namespace {

using test::readText;
using test::ScopedEnv;
using test::TempDir;
using test::writeText;

TEST(OpenFolder, HandsAnExistingFolderToTheFileManager) {
    TempDir bin;
    // The space, semicolon and $(x) would split or change the path if it went through a shell
    // unquoted.
    TempDir target("with space;$(x)");
    // A stand-in for the desktop's opener that records what it was asked to open.
    writeText(bin / "xdg-open",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (bin / "seen.tmp").string() + "\"\nmv \"" +
                  (bin / "seen.tmp").string() + "\" \"" + (bin / "seen").string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The system directories are needed because the script calls mv; bin comes first so the fake
    // wins over an installed xdg-open.
    ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

    ASSERT_TRUE(openFolder(target.path()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The script renames seen.tmp to seen once it is written, so a file that exists is also
    // complete.
    while (!fs::exists(bin / "seen") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(readText(bin / "seen"), target.path().string() + "\n");
}

TEST(OpenFolder, FailsForAMissingFolderOrOpener) {
    TempDir empty;
    EXPECT_FALSE(openFolder(empty / "user_files"));
    // The folder exists this time, but the search path holds no opener.
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_FALSE(openFolder(empty.path()));
}

}  // namespace
}  // namespace varnel
