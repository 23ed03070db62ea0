/*
 * The tests run syncUserFolder, which copies the user's own files into the game folder under names
 * starting with "{USER}". A first pass removes copies whose source name is gone, a second one
 * copies sources that have no copy yet. Both go by names, so changed content is not noticed. File
 * errors reach the caller as exceptions, with no repeated attempts.
 */
#include "sync/overlay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_times.h"
#include "tests/sync/sync_fixture.h"

namespace fs = std::filesystem;

namespace varnel::test {
namespace {

using Strings = std::vector<std::string>;

// The two path methods only name the folders. A test that needs one to exist has to create it or
// write a file into it, otherwise overlay() creates it and logs that.
class OverlayTest : public ::testing::Test {
  protected:
    fs::path source() const { return dir / "game/user_files/user_mods"; }
    fs::path mods() const { return dir / "game/mods"; }
    void overlay() { syncUserFolder(source(), mods(), log); }
    Strings sortedLines() const { return sorted(log.lines()); }

    TempDir dir;
    RecordingLogger log;
};

// A source folder that has just been created is empty, so every copy has lost its source.
// "{user}x" and "x{USER}" stay, because the prefix must match in case and stand at the start.
TEST_F(OverlayTest, MissingSourceIsCreatedAndEveryCopyGoes) {
    writeText(mods() / "{USER}old.jar", "copy");
    // A folder copy is removed whole, with one line for the folder and none for its content.
    writeText(mods() / "{USER}gone/{USER}a.png", "copy");
    writeText(mods() / "{USER}notes.txt", "copy");
    writeText(mods() / "server.jar", "server");
    writeText(mods() / "{user}x", "not a copy");
    writeText(mods() / "x{USER}", "not a copy");

    overlay();

    EXPECT_EQ(log.lines().front(), "Папка user_mods создана");
    // Lines show source names: the prefix is gone, and so is the ".txt" of notes.txt. They are
    // sorted because directory iteration has no fixed order.
    EXPECT_EQ(sortedLines(), (Strings{"Папка gone удалена", "Папка user_mods создана",
                                      "Файл notes удален", "Файл old.jar удален"}));
    EXPECT_TRUE(fs::is_directory(source()));
    EXPECT_EQ(namesIn(mods()), (Strings{"server.jar", "x{USER}", "{user}x"}));
    EXPECT_TRUE(log.progress().empty());
}

TEST_F(OverlayTest, CopyKeepsContentTimesAndPermissionsAndIsMadeOnce) {
    writeText(source() / "pack.zip", "pack bytes");
    // The two times differ and have nanosecond parts, so swapping them or rounding to seconds
    // would show.
    const FileTimes old{1'600'000'000'123'456'789LL, 1'500'000'000'987'654'321LL};
    writeFileTimes(source() / "pack.zip", old);
    fs::permissions(source() / "pack.zip", fs::perms(0640), fs::perm_options::replace);
    fs::create_directories(mods());

    overlay();

    const fs::path copy = mods() / "{USER}pack.zip";
    // Times first: reading the content moves the access time of an old file.
    const FileTimes copied = readFileTimes(copy);
    EXPECT_EQ(log.lines(), Strings{"Файл pack.zip скопирован"});
    EXPECT_EQ(readText(copy), "pack bytes");
    EXPECT_EQ(copied.modificationNs, old.modificationNs);
    EXPECT_EQ(copied.accessNs, old.accessNs);
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0640));

    // A changed source under the same name does not reach the copy.
    log.clear();
    writeText(source() / "pack.zip", "changed");
    overlay();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(readText(copy), "pack bytes");

    log.clear();
    // With its source gone, the copy is removed on the next call.
    fs::remove(source() / "pack.zip");
    overlay();
    EXPECT_EQ(log.lines(), Strings{"Файл pack.zip удален"});
    EXPECT_TRUE(namesIn(mods()).empty());
}

// Each level gets the prefix, so shaders/deep/b.zip ends up as
// {USER}shaders/{USER}deep/{USER}b.zip. The lines name the files and the top folder mods, but not
// the copied subfolders.
TEST_F(OverlayTest, SourceFolderIsCopiedWithPrefixesAndNotEnteredAgain) {
    writeText(source() / "shaders/a.zip", "a");
    writeText(source() / "shaders/deep/b.zip", "b");
    overlay();
    EXPECT_EQ(sortedLines(),
              (Strings{"Папка mods создана", "Файл a.zip скопирован", "Файл b.zip скопирован"}));
    EXPECT_EQ(readText(mods() / "{USER}shaders/{USER}deep/{USER}b.zip"), "b");

    log.clear();
    // The copy of shaders is already there by name, so the folder is skipped and the new file
    // inside it is not seen.
    writeText(source() / "shaders/new.zip", "n");
    overlay();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(mods() / "{USER}shaders/{USER}new.zip"));

    // Renaming the source folder replaces the copy in one call.
    log.clear();
    // Under the new name the folder has no copy yet, so it is copied in full, now including
    // new.zip.
    fs::rename(source() / "shaders", source() / "shaders2");
    overlay();
    EXPECT_EQ(log.lines().front(), "Папка shaders удалена");
    EXPECT_TRUE(fs::exists(mods() / "{USER}shaders2/{USER}new.zip"));
    EXPECT_FALSE(fs::exists(mods() / "{USER}shaders"));
}

// The copy {USER}notes.txt is traced back to the source name "notes". The source only has
// "notes.txt", so the next call removes the copy and does not make it again until the call after
// that.
TEST_F(OverlayTest, TextSourceAlternatesUnlessItsBaseNameIsThere) {
    writeText(source() / "notes.txt", "n");
    const Strings expected[] = {{"Файл notes.txt скопирован"},
                                {"Файл notes удален"},
                                {"Файл notes.txt скопирован"},
                                {"Файл notes удален"}};
    fs::create_directories(mods());
    for (int call = 0; call < 4; ++call) {
        log.clear();
        overlay();
        EXPECT_EQ(log.lines(), expected[call]) << "call " << call;
        EXPECT_EQ(fs::exists(mods() / "{USER}notes.txt"), call % 2 == 0) << "call " << call;
    }

    // Now "notes" exists as a source, so the copy of notes.txt has a base name to belong to and is
    // kept.
    writeText(source() / "notes", "base");
    // This call makes both copies. The two calls after the clear must both stay silent, since an
    // alternation would show in one of them.
    overlay();
    log.clear();
    overlay();
    overlay();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(fs::exists(mods() / "{USER}notes.txt"));
}

TEST_F(OverlayTest, ReportsOneProgressStepPerSourceEntry) {
    for (const char* name : {"a", "b", "c"}) {
        writeText(source() / name, name);
    }
    fs::create_directories(source() / "d");
    fs::create_directories(mods());
    // Call 0 copies the four entries and call 1 finds them present, with the same steps both
    // times.
    for (int call = 0; call < 2; ++call) {
        log.clear();
        overlay();
        // The empty subfolder reports nothing of its own.
        EXPECT_EQ(log.progress(), (std::vector<double>{0, 0.25, 0.5, 0.75})) << "call " << call;
    }
}

// Whether a.zip is copied before the error depends on the order in which the folder is read, so
// the test says nothing about it.
TEST_F(OverlayTest, UnreadableSourceStopsTheCallAndReachesTheCaller) {
    writeText(source() / "a.zip", "a");
    // A link to a path that does not exist can be listed but not read, which makes the copy fail.
    fs::create_symlink(dir / "nowhere", source() / "broken.zip");
    fs::create_directories(mods());
    writeText(mods() / "{USER}gone.zip", "copy");

    EXPECT_THROW(overlay(), fs::filesystem_error);

    // The removal pass ran before the copy pass broke off.
    EXPECT_FALSE(fs::exists(mods() / "{USER}gone.zip"));
    EXPECT_EQ(log.count("Файл gone.zip удален"), 1);
    EXPECT_FALSE(fs::exists(mods() / "{USER}broken.zip"));
}

TEST_F(OverlayTest, LinksAndLeftoversInTheGameFolder) {
    const fs::path outside = dir / "outside";
    writeText(outside / "keep.zip", "k");
    fs::create_directories(source());
    fs::create_directories(mods());
    // A link to a folder is removed as a file, hence the file wording in the log.
    fs::create_directory_symlink(outside, mods() / "{USER}linked");
    const fs::path leftover = temporaryPathFor(mods() / "{USER}half.zip");
    writeText(leftover, "half");

    overlay();

    // The link goes as a link; what it points at stays. The leftover is no copy and no line.
    EXPECT_EQ(log.lines(), Strings{"Файл linked удален"});
    EXPECT_EQ(readText(outside / "keep.zip"), "k");
    EXPECT_TRUE(namesIn(mods()).empty());
}

// The failure comes before anything is logged, so no line claims a created folder or a copied
// file.
TEST_F(OverlayTest, SomethingOtherThanAFolderAtTheDestinationFails) {
    writeText(source() / "a.zip", "a");
    writeText(mods(), "a file");
    EXPECT_THROW(overlay(), fs::filesystem_error);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace varnel::test
