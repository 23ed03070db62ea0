/*
 * Checks how the server's options, server list and resource pack are brought into a game folder,
 * judging each call by the files left on disk, the log lines and the raw request paths. The
 * fixture supplies the folder, an in-process HTTPS server and a recording logger; a test registers
 * replies, prepares local files and then calls the function under test. Log lines and recorded
 * requests pile up across calls, so a test that calls more than once clears what it is going to
 * compare. Failures are retried, and the log shows how many attempts were made.
 */
#include "sync/server_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "tests/sync/sync_fixture.h"

namespace fs = std::filesystem;

namespace varnel::test {
namespace {

using Strings = std::vector<std::string>;
// Logged once for each failed attempt, so counting it gives the number of tries.
const std::string FAIL = "Проблемы с соединением";

class ServerFilesTest : public SyncFixture {
  protected:
    fs::path game() const { return dir / "game"; }
    fs::path pack() const { return game() / "resourcepacks/quenmar.zip"; }

    void SetUp() override {
        fs::create_directories(game());
        // The base URL ends in a slash and the requested path begins with one, hence the double
        // slash. A test that needs another reply registers the same path again, and the later one
        // takes over.
        server.route("//servers.dat", Reply::bytes("new servers"));
    }

    // A listing that carries the server pack with the given mod_time.
    void listPack(const std::string& modTime) {
        // other.zip comes first and has no mod_time: the pack must be found by name, and an entry
        // that is passed over need not carry a timestamp.
        server.route("//resourcepacks/",
                     Reply::json(R"([{"name":"other.zip","is_dir":false},{"name":"quenmar.zip",)"
                                 R"("is_dir":false,"mod_time":")" +
                                 modTime + R"("}])"));
        server.route("//resourcepacks/quenmar.zip", Reply::bytes("fresh pack"));
    }

    // Gives the local pack an exact modification time.
    void touchPack(std::chrono::sys_time<std::chrono::microseconds> when) {
        // The write has to come first, because it sets the modification time to the present.
        // from_sys is needed because file times count on a clock of their own.
        writeText(pack(), "old pack");
        fs::last_write_time(pack(), std::chrono::file_clock::from_sys(when));
    }
};

TEST_F(ServerFilesTest, OptionsArePlayersOnceTheyExist) {
    server.route("//options.txt", Reply::bytes("server options"));

    // Even an empty file counts as the player's options: no request and no log line may follow.
    writeText(game() / "options.txt", "");
    EXPECT_TRUE(installOptions(server.baseUrl(), game(), log));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.lines().empty());

    fs::remove(game() / "options.txt");
    EXPECT_TRUE(installOptions(server.baseUrl(), game(), log));
    EXPECT_EQ(log.lines(), Strings{"Файл options.txt загружен"});
    EXPECT_EQ(readText(game() / "options.txt"), "server options");
    EXPECT_EQ(rawPaths(), Strings{"//options.txt"});
}

TEST_F(ServerFilesTest, OptionsFailAfterFiveAttempts) {
    server.route("//options.txt", Reply::text("missing", 404));
    EXPECT_FALSE(installOptions(server.baseUrl(), game(), log));
    // Five copies of the line, one for each attempt: a 404 is retried rather than taken as final.
    EXPECT_EQ(log.lines(), Strings(5, FAIL));
    EXPECT_FALSE(fs::exists(game() / "options.txt"));

    // A folder under the name: every attempt fails on writing.
    log.clear();
    server.route("//options.txt", Reply::bytes("server options"));
    fs::create_directories(game() / "options.txt");
    // The folder does not pass for existing options. If it did, the call would return true with an
    // empty log, as it does for the empty file in the test above.
    EXPECT_FALSE(installOptions(server.baseUrl(), game(), log));
    EXPECT_EQ(log.lines(), Strings(5, FAIL));
    EXPECT_TRUE(fs::is_directory(game() / "options.txt"));
}

TEST_F(ServerFilesTest, ServersDatIsReplacedAndAPackNotListedOrNotPresentIsLeftAlone) {
    writeText(game() / "servers.dat", "old servers");
    // A listing without quenmar.zip is a success, with nothing logged about the pack.
    server.route("//resourcepacks/", Reply::json(R"([{"name":"other.zip","is_dir":false}])"));
    EXPECT_TRUE(updateSyncedServerFiles(server.baseUrl(), game(), log));
    EXPECT_EQ(log.lines(), Strings{"Файл servers.dat обновлен"});
    EXPECT_EQ(readText(game() / "servers.dat"), "new servers");

    // Listed but absent locally: the mirroring of resourcepacks fetches it later.
    log.clear();
    // Without this the two requests of the first call would come first in the exact comparison of
    // paths below.
    server.clearRequests();
    listPack("2020-01-01T00:00:00.000000Z");
    EXPECT_TRUE(updateSyncedServerFiles(server.baseUrl(), game(), log));
    EXPECT_EQ(log.lines(), Strings{"Файл servers.dat обновлен"});
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces. The exact list also proves that the pack itself was not requested.
    EXPECT_EQ(rawPaths(), (Strings{"//servers.dat", "//resourcepacks/"}));
    EXPECT_FALSE(fs::exists(pack()));
}

TEST_F(ServerFilesTest, PackIsFetchedUnlessTheServersCopyIsOlderToTheMicrosecond) {
    using namespace std::chrono;
    // Adds up to 10:20:30.123456 UTC on 1 May 2024, the moment each row below is compared with.
    const sys_time<microseconds> local =
        sys_days(2024y / May / 1) + 10h + 20min + 30s + microseconds(123456);
    struct Case {
        std::string modTime;
        bool fetched;
    };
    // An equal time still fetches; only an earlier one skips. ".1" means 100000 microseconds,
    // which is less than 123456, so that row is older. With its offset applied the last row would
    // be 07:20:30 UTC and therefore skipped; fetching it shows that the offset is ignored.
    const Case cases[] = {
        {"2024-05-01T10:20:30.123456Z", true},       // equal
        {"2024-05-01T10:20:30.123456789Z", true},    // digits past the sixth dropped
        {"2024-05-01T10:20:30.123457Z", true},       // later
        {"2024-05-01T10:20:30.123455Z", false},      // one microsecond earlier
        {"2024-05-01T10:20:30.1Z", false},           // tenths
        {"2024-05-01T10:20:30.123456+03:00", true},  // read as UTC, rest ignored
    };
    for (const Case& c : cases) {
        log.clear();
        server.clearRequests();
        // Restores both content and time, since a fetched round leaves "fresh pack" behind.
        touchPack(local);
        listPack(c.modTime);
        EXPECT_TRUE(updateSyncedServerFiles(server.baseUrl(), game(), log)) << c.modTime;
        if (c.fetched) {
            EXPECT_EQ(log.lines(),
                      (Strings{"Файл servers.dat обновлен", "Файл quenmar.zip обновлен"}))
                << c.modTime;
            EXPECT_EQ(readText(pack()), "fresh pack") << c.modTime;
        } else {
            EXPECT_EQ(log.lines(),
                      (Strings{"Файл servers.dat обновлен", "Ресурпак quenmar.zip актуален"}))
                << c.modTime;
            EXPECT_EQ(readText(pack()), "old pack") << c.modTime;
            // A download that was made and then thrown away would leave the same file, so the
            // request count is checked as well.
            EXPECT_EQ(requestsFor("//resourcepacks/quenmar.zip"), 0) << c.modTime;
        }
    }
}

TEST_F(ServerFilesTest, UnusableListingOrTimestampFailsEachAttemptAfterServersDat) {
    // These bodies are all valid JSON, so what fails is the shape: no array, no mod_time, or a
    // mod_time without a fraction.
    const std::pair<std::string, std::string> cases[] = {
        {"null listing", "null"},
        {"object listing", R"({"name":"quenmar.zip"})"},
        {"no mod_time", R"([{"name":"quenmar.zip","is_dir":false}])"},
        {"no fraction",
         R"([{"name":"quenmar.zip","is_dir":false,"mod_time":"2024-05-01T10:20:30Z"}])"},
    };
    for (const auto& [label, body] : cases) {
        log.clear();
        server.clearRequests();
        writeText(pack(), "old pack");
        server.route("//resourcepacks/", Reply::json(body));
        EXPECT_FALSE(updateSyncedServerFiles(server.baseUrl(), game(), log)) << label;
        Strings expected;
        for (int i = 0; i < 5; ++i) {
            // An attempt starts again from servers.dat, so five attempts give ten lines in
            // alternation.
            expected.insert(expected.end(), {"Файл servers.dat обновлен", FAIL});
        }
        EXPECT_EQ(log.lines(), expected) << label;
        EXPECT_EQ(requestsFor("//servers.dat"), 5) << label;
        EXPECT_EQ(readText(pack()), "old pack") << label;
    }
}

TEST_F(ServerFilesTest, FailedPackFetchLeavesThePackToTheMirroring) {
    // A day old against a listing dated 2099, so the pack is due for fetching. floor gives the
    // whole microseconds that touchPack takes.
    touchPack(std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()) -
              std::chrono::hours(24));
    listPack("2099-01-01T00:00:00.000000Z");
    Reply cut = Reply::bytes(std::string(5000, 'p'));
    cut.cutAt = 100;
    server.route("//resourcepacks/quenmar.zip", cut);

    // The first attempt replaces servers.dat, then fails on the cut download and leaves no pack.
    // The second finds the pack absent locally, which is no error, so it succeeds after fetching
    // servers.dat once more.
    EXPECT_TRUE(updateSyncedServerFiles(server.baseUrl(), game(), log));

    EXPECT_EQ(log.lines(),
              (Strings{"Файл servers.dat обновлен", FAIL, "Файл servers.dat обновлен"}));
    EXPECT_EQ(requestsFor("//servers.dat"), 2);
    EXPECT_TRUE(namesIn(game() / "resourcepacks").empty());
}

TEST_F(ServerFilesTest, UnreachableServerKeepsTheOldServerList) {
    writeText(game() / "servers.dat", "old servers");
    server.route("//servers.dat", Reply::text("down", 502));
    EXPECT_FALSE(updateSyncedServerFiles(server.baseUrl(), game(), log));
    EXPECT_EQ(log.lines(), Strings(5, FAIL));
    EXPECT_EQ(readText(game() / "servers.dat"), "old servers");
    // The old list is the only file left, so five failed downloads leave no partial file beside
    // it.
    EXPECT_EQ(namesIn(game()), Strings{"servers.dat"});
}

}  // namespace
}  // namespace varnel::test
