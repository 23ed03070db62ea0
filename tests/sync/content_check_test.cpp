/*
 * Runs the whole content check against a local HTTPS server and compares the log lines, the
 * requests and the resulting game folder. SetUp() serves one file for each part of the content and
 * leaves the game folder empty; each test then adds the player's files it needs before calling
 * check(). The expected lists show the sequence: requested removals, files and folders from the
 * server, then the player's own files on top. Connection failures are logged and give false, while
 * other errors leave as exceptions.
 */
#include "sync/content_check.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/sync/sync_fixture.h"

namespace fs = std::filesystem;

namespace varnel::test {
namespace {

using Strings = std::vector<std::string>;
const std::string FAIL = "Проблемы с соединением";

// A base URL on a loopback port that nothing listens on: every connection is refused.
std::string closedPortUrl() {
    // Port 0 in the zeroed address lets the system choose a free port, and getsockname() reads it
    // back. The socket never listens and is closed before the URL is used.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    ::close(fd);
    return "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

class ContentCheckTest : public SyncFixture {
  protected:
    void SetUp() override {
        root = serveRoot();
        writeText(root / "options.txt", "server options");
        writeText(root / "servers.dat", "server list");
        writeText(root / "mods/a.jar", "A");
        writeText(root / "resourcepacks/quenmar.zip", "pack");
        writeText(root / "shaderpacks/s.zip", "S");
        writeText(root / "config/c.cfg", "server config");
        fs::create_directories(game());
    }
    fs::path game() const { return dir / "game"; }
    bool check(const Strings& remove = {}) {
        // The base URL ends in a slash and the paths begin with one, hence the double slash in the
        // expected requests.
        return addonCheck(game(), server.baseUrl(), log, remove);
    }

    fs::path root;
};

TEST_F(ContentCheckTest, FreshFolderIsFilledInOrderAndUserFilesLaidOver) {
    writeText(game() / "user_files/user_mods/mine.jar", "mine");

    EXPECT_TRUE(check());

    // The folder user_mods already exists, so only the other two user folders get a "created"
    // line.
    EXPECT_EQ(
        log.lines(),
        (Strings{"Файл options.txt загружен", "Файл servers.dat обновлен", "Папка mods создана",
                 "Файл a.jar загружен", "Папка resourcepacks создана", "Файл quenmar.zip загружен",
                 "Папка shaderpacks создана", "Файл s.zip загружен", "Папка config создана",
                 "Файл c.cfg загружен", "Файл mine.jar скопирован",
                 "Папка user_shaderpacks создана", "Папка user_resourcepacks создана"}));
    // The order is part of the check. resourcepacks is asked for twice: once with a trailing slash
    // before the mods, and once without it when its own files are fetched.
    EXPECT_EQ(rawPaths(),
              (Strings{"//options.txt", "//servers.dat", "//resourcepacks/", "//mods",
                       "//mods/a.jar", "//resourcepacks", "//resourcepacks/quenmar.zip",
                       "//shaderpacks", "//shaderpacks/s.zip", "//config", "//config/c.cfg"}));
    EXPECT_EQ(readText(game() / "mods/{USER}mine.jar"), "mine");
    // One connection carried the whole check.
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(ContentCheckTest, ResetNamesAreRemovedOnceAndFetchedAgain) {
    writeText(game() / "options.txt", "player options");
    writeText(game() / "config/c.cfg", "player config");
    writeText(game() / "config/extra.cfg", "player extra");

    // The repeated names must not be removed or logged twice, and a name that does not exist is
    // passed over without a line.
    EXPECT_TRUE(check({"config", "options.txt", "config", "options.txt", "missing"}));

    const Strings lines = log.lines();
    // Guards the begin() + 3 below against a shorter list.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(
        Strings(lines.begin(), lines.begin() + 3),
        (Strings{"Папка config удалена", "Файл options.txt удален", "Файл options.txt загружен"}));
    EXPECT_EQ(log.count("Папка config удалена"), 1);
    EXPECT_EQ(log.count("Файл options.txt удален"), 1);
    EXPECT_EQ(readText(game() / "options.txt"), "server options");
    // Removing config left it missing, so it was filled from the server again and the player's
    // extra.cfg is gone.
    EXPECT_EQ(namesIn(game() / "config"), Strings{"c.cfg"});
    EXPECT_EQ(readText(game() / "config/c.cfg"), "server config");
}

TEST_F(ContentCheckTest, ConfigIsOnlySeededIntoAMissingOrEmptyFolder) {
    writeText(game() / "config/mine.cfg", "player");
    EXPECT_TRUE(check());
    // With a player's file in the folder the server is not even asked for config.
    EXPECT_EQ(requestsFor("//config"), 0);
    EXPECT_EQ(namesIn(game() / "config"), Strings{"mine.cfg"});

    // An empty folder (a crash leftover does not count as content) is mirrored, without the
    // "created" line since it exists.
    fs::remove(game() / "config/mine.cfg");
    writeText(temporaryPathFor(game() / "config/half.cfg"), "half");
    log.clear();
    EXPECT_TRUE(check());
    // The count covers both checks; the first added nothing, so this one request belongs to the
    // second.
    EXPECT_EQ(requestsFor("//config"), 1);
    EXPECT_EQ(log.count("Папка config создана"), 0);
    // The leftover temporary file has been cleared away too.
    EXPECT_EQ(namesIn(game() / "config"), Strings{"c.cfg"});
}

TEST_F(ContentCheckTest, UnreachableServerFailsEveryServerStepButTheOverlaysStillRun) {
    writeText(game() / "options.txt", "player options");
    // Content in config keeps that step from needing the server, as the test above shows.
    writeText(game() / "config/mine.cfg", "player");
    writeText(game() / "user_files/user_resourcepacks/p.zip", "p");
    EXPECT_FALSE(addonCheck(game(), closedPortUrl(), log, {}));

    EXPECT_EQ(log.count(FAIL), 20);
    EXPECT_EQ(log.count("Файл p.zip скопирован"), 1);
    // The overlay put the pack in place although nothing could be fetched for that folder.
    EXPECT_EQ(readText(game() / "resourcepacks/{USER}p.zip"), "p");
    EXPECT_TRUE(fs::is_directory(game() / "user_files/user_mods"));
}

TEST_F(ContentCheckTest, FailuresOutsideTheServerStepsReachTheCaller) {
    // An overlay that cannot read a player's file, after every server step went through.
    fs::create_directories(game() / "user_files/user_mods");
    // The link's target does not exist, so copying it fails with a file system error rather than a
    // connection error.
    fs::create_symlink(dir / "nowhere", game() / "user_files/user_mods/broken.jar");
    EXPECT_THROW(check(), fs::filesystem_error);
    // No connection failure was logged and config was filled, so the exception came after the
    // server steps.
    EXPECT_EQ(log.count(FAIL), 0);
    EXPECT_TRUE(fs::exists(game() / "config/c.cfg"));

    // Something other than a folder where config should be.
    fs::remove(game() / "user_files/user_mods/broken.jar");
    // The folder has to go first, because writeText() cannot replace a folder with a file. The
    // broken link is gone as well, so it cannot be what throws this time.
    fs::remove_all(game() / "config");
    writeText(game() / "config", "a file");
    log.clear();
    EXPECT_THROW(check(), ContentCheckError);
    // The log was cleared, so this line shows that the second run got past servers.dat before it
    // failed.
    EXPECT_EQ(log.count("Файл servers.dat обновлен"), 1);
}

}  // namespace
}  // namespace varnel::test
