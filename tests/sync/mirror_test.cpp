/*
 * Each test runs syncFolderWithCloud against a test server and the folder game/mods under dir,
 * then checks the log lines, progress values, raw request paths and files on disk. The server
 * either offers a directory tree through serveRoot or gives scripted replies through server.route
 * and server.handler. A sync fetches a listing, removes local entries the listing does not cover,
 * then downloads what is missing, and it starts over when an attempt fails. Tests that compare
 * several runs clear the log or the recorded requests in between, so that each expectation covers
 * one run.
 */
#include "sync/mirror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "tests/support/file_size_cap.h"
#include "tests/sync/sync_fixture.h"

namespace fs = std::filesystem;

namespace varnel::test {
namespace {

using Strings = std::vector<std::string>;
// Logged once for each failed attempt. A sync gives up after five, so Strings(5, FAIL) is the log
// of a call that never got through, while two FAIL lines followed by a download mean that the
// third attempt succeeded.
const std::string FAIL = "Проблемы с соединением";

class MirrorTest : public SyncFixture {
  protected:
    // Requests made from this URL reach the server as "//mods", which is why routes and expected
    // paths below start with two slashes.
    std::string modsUrl() const { return server.baseUrl() + "/mods"; }
    fs::path mods() const { return dir / "game/mods"; }
};

// Folder names from the served tree end in a slash and the sync joins names with another one.
// "//mods" plus "sub/" gives "//mods/sub/", and adding "b.jar" to that gives "//mods/sub//b.jar".
TEST_F(MirrorTest, CreatesMissingFolderAndFetchesNestedEntriesUnderDoubledSlashes) {
    const fs::path root = serveRoot();
    writeText(root / "mods/a.jar", "A");
    writeText(root / "mods/sub/b.jar", "B");
    writeText(root / "mods/sub/deeper/c.jar", "C");

    EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));

    // Lines carry the bare entry name without its parent folders. Creating mods is logged,
    // creating sub and deeper is not.
    EXPECT_EQ(log.lines(), (Strings{"Папка mods создана", "Файл a.jar загружен",
                                    "Файл b.jar загружен", "Файл c.jar загружен"}));
    EXPECT_EQ(readText(mods() / "sub/deeper/c.jar"), "C");
    EXPECT_EQ(rawPaths(), (Strings{"//mods", "//mods/a.jar", "//mods/sub/", "//mods/sub//b.jar",
                                   "//mods/sub//deeper/", "//mods/sub//deeper//c.jar"}));
    for (const RecordedRequest& r : server.requests()) {
        // The top folder is requested without a trailing slash, so it needs its own test here.
        // Listings ask for JSON through the Accept header and file downloads must not.
        const bool listing = r.rawPath.back() == '/' || r.rawPath == "//mods";
        EXPECT_EQ(r.header("Accept") == "application/json", listing) << r.rawPath;
    }
}

// Names are percent-encoded for the request but stay as they are on disk.
TEST_F(MirrorTest, NamesWithUrlCharactersStillNameTheirFile) {
    const fs::path root = serveRoot();
    writeText(root / "mods/50% off#2?.jar", "odd");
    // The name holds a literal "%41". Its percent sign has to be sent as "%25", otherwise the
    // server would decode the sequence to "A" and look for another folder.
    writeText(root / "mods/my mod%41/inner.jar", "inner");

    EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));

    EXPECT_EQ(readText(mods() / "50% off#2?.jar"), "odd");
    EXPECT_EQ(readText(mods() / "my mod%41/inner.jar"), "inner");
    EXPECT_EQ(rawPaths(), (Strings{"//mods", "//mods/50%25%20off%232%3F.jar",
                                   "//mods/my%20mod%2541/", "//mods/my%20mod%2541//inner.jar"}));
}

// A step is reported as index divided by count before its entry is handled. Four entries give 0,
// 0.25, 0.5 and 0.75, and 1 is not reported.
TEST_F(MirrorTest, ReportsOneProgressStepPerListedEntryPresentOrNot) {
    const fs::path root = serveRoot();
    for (const char* name : {"1.jar", "2.jar", "3.jar", "4.jar"}) {
        writeText(root / "mods" / name, name);
    }
    // Run 0 downloads all four files and run 1 finds them present, yet both must report the same
    // steps.
    for (int run = 0; run < 2; ++run) {
        log.clear();
        EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));
        EXPECT_EQ(log.progress(), (std::vector<double>{0, 0.25, 0.5, 0.75})) << "run " << run;
    }
    // The second run found every name and fetched nothing, however the server's files change.
    writeText(root / "mods/1.jar", "changed");
    server.clearRequests();
    EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));
    EXPECT_EQ(rawPaths(), Strings{"//mods"});
    // Each file was first written with its own name as content, so "1.jar" here means the old copy
    // stayed. Presence is decided by name alone, not by content.
    EXPECT_EQ(readText(mods() / "1.jar"), "1.jar");
}

// Each of these bodies counts as an empty listing, which is a valid answer: the sync succeeds and
// clears the folder instead of failing.
TEST_F(MirrorTest, EmptyListingsRemoveEverythingWithoutThePrefix) {
    // The local files are written anew for each body because the previous round deleted them.
    for (const char* body : {"null", "[]", "{}", "\"\"", "false", "0"}) {
        log.clear();
        writeText(mods() / "server.jar", "s");
        writeText(mods() / "server.jar.txt", "companion");
        writeText(mods() / "old/inner.jar", "o");
        writeText(mods() / "{USER}pack.zip", "u");
        // The marker protects an entry wherever it stands in the name, not just at the start.
        writeText(mods() / "a{USER}b", "u");
        fs::create_directories(mods() / "{USER}folder");
        server.route("//mods", Reply::json(body));

        EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log)) << body;

        EXPECT_EQ(namesIn(mods()), (Strings{"a{USER}b", "{USER}folder/", "{USER}pack.zip"}))
            << body;
        EXPECT_EQ(log.count("Папка old/ удалена"), 1) << body;
        EXPECT_EQ(log.count("Файл server.jar удален"), 1) << body;
        EXPECT_EQ(log.count("Файл server.jar.txt удален"), 1) << body;
        // With no listed entries there is no step to report, not even 0.
        EXPECT_TRUE(log.progress().empty()) << body;
    }
}

// A listing has to be accepted as a whole before anything is deleted, so a faulty reply cannot
// empty the folder.
TEST_F(MirrorTest, UnusableListingFailsEveryAttemptAndRemovesNothing) {
    // The last two replies carry "[]", which would clear the folder under a success status. Here
    // the status alone has to stop it.
    const std::pair<std::string, Reply> cases[] = {
        {"object", Reply::json(R"({"name":"a.jar","is_dir":false})")},
        {"text", Reply::json(R"("a.jar")")},
        {"no json", Reply::text("<html>busy</html>")},
        {"entry without is_dir", Reply::json(R"([{"name":"a.jar"}])")},
        {"is_dir not boolean", Reply::json(R"([{"name":"a.jar","is_dir":"no"}])")},
        {"not found", Reply::json("[]", 404)},
        {"server error", Reply::json("[]", 503)},
    };
    // No reply below lists keep.jar, so it would disappear if one of them were accepted.
    writeText(mods() / "keep.jar", "k");
    for (const auto& [label, reply] : cases) {
        log.clear();
        server.route("//mods", reply);
        EXPECT_FALSE(syncFolderWithCloud(modsUrl(), mods(), log)) << label;
        EXPECT_EQ(log.lines(), Strings(5, FAIL)) << label;
        EXPECT_EQ(namesIn(mods()), Strings{"keep.jar"}) << label;
    }
}

// A local folder is compared with a trailing slash and a file without. The local "x/" does not
// match the listed "x", nor the local "y" the listed "y/", so both are removed before the new kind
// is fetched. Without that order the download would meet an entry of the wrong kind.
TEST_F(MirrorTest, EntriesThatChangedKindAreReplaced) {
    const fs::path root = serveRoot();
    writeText(root / "mods/x", "now a file");
    writeText(root / "mods/y/inside.jar", "I");
    writeText(mods() / "x/old.jar", "old");
    writeText(mods() / "y", "was a file");

    EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));

    EXPECT_EQ(log.lines(), (Strings{"Папка x/ удалена", "Файл y удален", "Файл x загружен",
                                    "Файл inside.jar загружен"}));
    EXPECT_EQ(readText(mods() / "x"), "now a file");
    EXPECT_EQ(readText(mods() / "y/inside.jar"), "I");
}

// The local folder compares as "d/" and the listing says "d", so they never match. The first run
// has nothing to remove; each later run deletes the folder and downloads it again.
TEST_F(MirrorTest, DirectoryListedWithoutSlashIsRebuiltOnEveryRun) {
    server.route("//mods", Reply::json(R"([{"name":"d","is_dir":true}])"));
    // The name brings no slash of its own, so the paths below it have single slashes.
    server.route("//mods/d", Reply::json(R"([{"name":"f.jar","is_dir":false}])"));
    server.route("//mods/d/f.jar", Reply::bytes("F"));

    EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));
    EXPECT_EQ(log.lines(), (Strings{"Папка mods создана", "Файл f.jar загружен"}));
    for (int run = 0; run < 2; ++run) {
        log.clear();
        EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));
        EXPECT_EQ(log.lines(), (Strings{"Папка d/ удалена", "Файл f.jar загружен"}));
        EXPECT_EQ(readText(mods() / "d/f.jar"), "F");
    }
}

TEST_F(MirrorTest, CompanionTextFilesFollowTheirBaseName) {
    server.route("//mods", Reply::json(R"([{"name":"X","is_dir":false},
        {"name":"X.txt","is_dir":false}, {"name":"N.txt","is_dir":false},
        {"name":"Y","is_dir":false}])"));
    server.route("//mods/X.txt", Reply::bytes("server X.txt"));
    server.route("//mods/N.txt", Reply::bytes("server N.txt"));
    server.route("//mods/X", Reply::bytes("server X"));
    server.route("//mods/Y", Reply::bytes("server Y"));
    writeText(mods() / "X.txt", "local X.txt");
    writeText(mods() / "Y.zip.txt", "stands for Y.zip, which is not listed");
    writeText(mods() / "Y.txt", "companion of Y");

    // In run 0 the local X.txt counts as X, which is listed, so it is not removed, but the listed
    // X.txt finds no match and is downloaded over it. N.txt is fetched too. In run 1 that N.txt
    // counts as the unlisted N, so it is removed and then fetched again.
    for (int run = 0; run < 2; ++run) {
        log.clear();
        EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));
        // X and Y count as present through their companions and are never fetched; a listed
        // name holding ".txt" never matches its own copy.
        const Strings expected =
            run == 0
                ? Strings{"Файл Y.zip.txt удален", "Файл X.txt загружен", "Файл N.txt загружен"}
                : Strings{"Файл N.txt удален", "Файл X.txt загружен", "Файл N.txt загружен"};
        EXPECT_EQ(sorted(log.lines()), sorted(expected)) << "run " << run;
    }
    EXPECT_EQ(readText(mods() / "X.txt"), "server X.txt");
    EXPECT_FALSE(fs::exists(mods() / "X"));
    EXPECT_FALSE(fs::exists(mods() / "Y"));
    // A route for X exists, so a fetch would have succeeded. The count shows that none was tried.
    EXPECT_EQ(requestsFor("//mods/X"), 0);
}

// Of the nine listed names just ok.jar is a plain one. The others are skipped without failing the
// attempt.
TEST_F(MirrorTest, NamesThatAreNoPlainEntryAreIgnored) {
    server.route("//mods", Reply::json(R"([{"name":"../x","is_dir":false},
        {"name":"C:x","is_dir":false}, {"name":".","is_dir":true}, {"name":"..","is_dir":true},
        {"name":"../","is_dir":true}, {"name":"a\\b","is_dir":false},
        {"name":"/etc/passwd","is_dir":false}, {"name":"","is_dir":false},
        {"name":"ok.jar","is_dir":false}])"));
    server.route("//mods/ok.jar", Reply::bytes("ok"));
    writeText(mods() / "keep.jar", "stays only if listed");

    EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));

    // Skipped names are left out of the count as well: one usable entry gives the single step 0.
    EXPECT_EQ(log.progress(), std::vector<double>{0});
    EXPECT_EQ(rawPaths(), (Strings{"//mods", "//mods/ok.jar"}));
    EXPECT_EQ(namesIn(mods()), Strings{"ok.jar"});
    // Had "../x" been followed, a file x would now stand beside mods.
    EXPECT_EQ(namesIn(dir / "game"), Strings{"mods/"});
}

// Attempt 1 removes stale.jar, fetches a.jar and fails on b.jar. Attempt 2 finds a.jar present and
// fails on b.jar again, and attempt 3 gets it. Every attempt asks for the listing anew, so there
// are three listing requests but one for a.jar.
TEST_F(MirrorTest, LaterAttemptKeepsWhatEarlierAttemptsDid) {
    server.route("//mods", Reply::json(R"([{"name":"a.jar","is_dir":false},
        {"name":"b.jar","is_dir":false}])"));
    server.route("//mods/a.jar", Reply::bytes("A"));
    std::atomic<int> bRequests{0};
    // Returning nullopt leaves the request to the routes set above, so the handler decides about
    // b.jar alone.
    server.handler([&](const RecordedRequest& r) -> std::optional<Reply> {
        if (r.rawPath == "//mods/b.jar") {
            return ++bRequests <= 2 ? Reply::text("busy", 500) : Reply::bytes("B");
        }
        return std::nullopt;
    });
    writeText(mods() / "stale.jar", "s");

    EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));

    EXPECT_EQ(log.lines(), (Strings{"Файл stale.jar удален", "Файл a.jar загружен", FAIL, FAIL,
                                    "Файл b.jar загружен"}));
    EXPECT_EQ(requestsFor("//mods/a.jar"), 1);
    EXPECT_EQ(requestsFor("//mods"), 3);
    EXPECT_EQ(namesIn(mods()), (Strings{"a.jar", "b.jar"}));
}

// The listing is still requested on each of the five attempts, but the file standing in the
// folder's place stops each one before a.jar is asked for.
TEST_F(MirrorTest, NoFolderAtThePathFailsWithoutFetching) {
    const fs::path root = serveRoot();
    writeText(root / "mods/a.jar", "A");
    writeText(mods(), "a file where the folder should be");

    EXPECT_FALSE(syncFolderWithCloud(modsUrl(), mods(), log));

    EXPECT_EQ(log.lines(), Strings(5, FAIL));
    EXPECT_EQ(rawPaths(), Strings(5, "//mods"));
}

TEST_F(MirrorTest, LinksAreRemovedAsLinksAndNeverWrittenThrough) {
    const fs::path outside = dir / "outside";
    writeText(outside / "precious.jar", "P");
    fs::create_directories(mods());
    // This link shares its name with the listed folder "linked/". A link compares as a file,
    // without the slash, so it does not count as that folder and is removed under the file
    // wording.
    fs::create_directory_symlink(outside, mods() / "linked");
    fs::create_symlink(outside / "precious.jar", mods() / "file_link.jar");
    server.route("//mods", Reply::json(R"([{"name":"linked/","is_dir":true}])"));
    server.route("//mods/linked/", Reply::json(R"([{"name":"new.jar","is_dir":false}])"));
    server.route("//mods/linked//new.jar", Reply::bytes("N"));

    EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));

    // Both links are entries of their own, whatever they point at.
    EXPECT_EQ(sorted(log.lines()), (Strings{"Файл file_link.jar удален", "Файл linked удален",
                                            "Файл new.jar загружен"}));
    EXPECT_EQ(namesIn(outside), Strings{"precious.jar"});
    EXPECT_EQ(readText(outside / "precious.jar"), "P");
    // A real folder has taken the link's place. Otherwise new.jar would have been written into
    // outside.
    EXPECT_FALSE(fs::is_symlink(mods() / "linked"));
    EXPECT_EQ(readText(mods() / "linked/new.jar"), "N");
}

// Since a name on disk counts as present whatever it holds, a partial big.jar would be taken for
// the complete file on later runs. A failed download must therefore leave nothing under that name.
TEST_F(MirrorTest, BrokenDownloadLeavesNothingUnderTheNameAndIsFetchedNextRun) {
    const std::string body(4000, 'x');
    server.route("//mods", Reply::json(R"([{"name":"big.jar","is_dir":false}])"));
    Reply cut = Reply::bytes(body);
    cut.cutAt = 1000;
    server.route("//mods/big.jar", cut);

    EXPECT_FALSE(syncFolderWithCloud(modsUrl(), mods(), log));
    // The folder is created by the first attempt and stays, so its line appears once before the
    // five failures.
    EXPECT_EQ(log.lines(), (Strings{"Папка mods создана", FAIL, FAIL, FAIL, FAIL, FAIL}));
    EXPECT_TRUE(namesIn(mods()).empty());

    server.route("//mods/big.jar", Reply::bytes(body));
    EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));
    EXPECT_EQ(readText(mods() / "big.jar"), body);
}

// Caps the size of files this process may write, the way a full disk stops a write part way.
TEST_F(MirrorTest, WriteFailingPartWayLeavesNoFileAndNoLeftover) {
    const std::string body(64 * 1024, 'y');
    server.route("//mods", Reply::json(R"([{"name":"big.jar","is_dir":false}])"));
    server.route("//mods/big.jar", Reply::bytes(body));
    // Made beforehand so that the log holds nothing but the failures.
    fs::create_directories(mods());
    {
        // The cap of 1024 bytes is far below the 65536-byte body. It ends with this block, which
        // lets the sync after it write the whole file.
        FileSizeCap cap(1024);
        EXPECT_FALSE(syncFolderWithCloud(modsUrl(), mods(), log));
    }
    EXPECT_EQ(log.lines(), Strings(5, FAIL));
    EXPECT_TRUE(namesIn(mods()).empty());

    EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));
    EXPECT_EQ(readText(mods() / "big.jar"), body);
}

TEST_F(MirrorTest, CrashLeftoversAreNeitherContentNorLogged) {
    // The name comes from temporaryPathFor, so the test does not depend on the pattern of
    // temporary names.
    writeText(mods() / temporaryPathFor(mods() / "a.jar").filename(), "half");
    writeText(mods() / "old.jar", "o");
    server.route("//mods", Reply::json("[]"));

    EXPECT_TRUE(syncFolderWithCloud(modsUrl(), mods(), log));

    // The leftover is deleted as well, but without a line of its own.
    EXPECT_EQ(log.lines(), Strings{"Файл old.jar удален"});
    EXPECT_TRUE(namesIn(mods()).empty());
}

}  // namespace
}  // namespace varnel::test
