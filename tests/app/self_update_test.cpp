/*
 * Runs the launcher's self-update against a local HTTPS server, then as real processes, and
 * finally checks the signing tool that belongs to it. updateLauncher1Step downloads the installer
 * and its signature into the data directory, verifies them, counts down, closes the window and
 * hands over; runSelfUpdate adds what the player sees when all attempts fail. The fixture supplies
 * the trust file, the data directory and the public key through environment variables, which must
 * be set before an update is called. Log, progress and pauses are recorded by test doubles, so the
 * order of events can be compared exactly.
 */
#include "app/self_update.h"

#include "app/installer_signature.h"
#include "platform/handover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "tests/support/https_server.h"
#include "tests/support/pki_signing.h"
#include "tests/support/recording_logger.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace varnel {
namespace {

using test::RecordingLogger;
using test::Reply;
using test::ScopedEnv;
using test::TempDir;

// Logged at the start of every attempt, so the number of these lines equals the number of
// attempts.
const std::string STARTING = "Загружаю обновление";
const std::string DOWNLOADED =
    "Загрузка обновления завершена. Лаунчер перезапустится через 3 секунды.";
// The requested path really starts with two slashes, and the request counts compare it literally.
const std::string INSTALLER_PATH = "//Varnel_Launcher_Setup.exe";
const std::string SIGNATURE_PATH = "//Varnel_Launcher_Setup.exe.sig";

// Pauses take no time; only their lengths are kept.
class FakeClock : public Clock {
  public:
    std::chrono::steady_clock::time_point now() const override { return now_; }
    // Moves the fake time forward as well, so code that measures elapsed time sees the pause as
    // having happened. Lengths are kept in seconds.
    void sleepFor(std::chrono::duration<double> duration) override {
        sleeps.push_back(duration.count());
        now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    }
    std::vector<double> sleeps;

  private:
    std::chrono::steady_clock::time_point now_{};
};

// Polls for the effect of another process, in real time rather than on FakeClock. The condition is
// tested before the deadline, so it is tried at least once; false means that about 30 seconds went
// by without it.
bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Members are initialised in the order declared, and several depend on earlier ones: appdata_ and
// dir_ on root_, and pub_ on key_. Keep that order when adding members. No launcher lies in the
// data directory here, so these tests cover the update up to the hand-over.
class SelfUpdateTest : public ::testing::Test {
  protected:
    ScopedEnv trust_{"VARNEL_CA_BUNDLE", test::testPki().caFile.string()};
    // A user name with a space, as on many Windows machines.
    TempDir root_{" user name"};
    ScopedEnv appdata_{"APPDATA", root_.path().string()};
    fs::path dir_ = root_.path() / ".varnel_launcher";
    test::SigningKey key_;
    ScopedEnv pub_{"VARNEL_UPDATE_PUBKEY", key_.publicHex()};
    test::HttpsServer server_;
    RecordingLogger log_;
    FakeClock clock_;

    // Listing the directory throws when it does not exist, and some tests list it after attempts
    // that left nothing in it.
    void SetUp() override { fs::create_directories(dir_); }

    // Offers an installer with a matching signature. Without a length the reply is chunked, so the
    // client cannot know the total size in advance.
    void serve(const std::string& installer, bool withLength = true) {
        Reply reply = Reply::bytes(installer);
        reply.chunked = !withLength;
        server_.route(INSTALLER_PATH, reply);
        server_.route(SIGNATURE_PATH, Reply::bytes(key_.sign(installer)));
    }
    // Sorted, because directory order is unspecified and the tests compare with fixed lists.
    std::vector<std::string> dataFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    size_t requestsFor(const std::string& rawPath) const {
        size_t n = 0;
        for (const auto& r : server_.requests()) {
            n += r.rawPath == rawPath ? 1 : 0;
        }
        return n;
    }
};

// The progress values of the countdown: 151 steps from 0/150 to 150/150, both ends included.
std::vector<double> countdown() {
    std::vector<double> steps;
    for (int i = 0; i <= 150; ++i) {
        steps.push_back(i / 150.0);
    }
    return steps;
}

TEST_F(SelfUpdateTest, DownloadsWithProgressCountsDownAndClosesTheWindow) {
    // Two and a half pieces, with a matching Content-Length.
    const std::string installer(16384 * 2 + 8192, 'i');
    serve(installer);
    // Whatever the working directory, the files land in the data directory.
    TempDir elsewhere;
    // The working directory belongs to the whole process, so it is put back right after the call,
    // before any check can end the test.
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere.path());
    const bool updated = updateLauncher1Step(server_.baseUrl(), log_, clock_);
    fs::current_path(before);

    EXPECT_TRUE(updated);
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{STARTING, DOWNLOADED}));
    std::vector<double> expected = {0.4, 0.8, 1.0};
    for (double step : countdown()) {
        expected.push_back(step);
    }
    const auto progress = log_.progress();
    ASSERT_EQ(progress.size(), expected.size());
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_DOUBLE_EQ(progress[i], expected[i]) << i;
    }
    EXPECT_EQ(progress[2], 1.0);
    EXPECT_EQ(progress.back(), 1.0);
    // One pause per countdown step: 151 times 0.02 s is 3.02 s, which matches the three seconds
    // announced in the log.
    EXPECT_EQ(clock_.sleeps, std::vector<double>(151, 0.02));
    EXPECT_EQ(log_.count(RecordingLogger::Event::Close), 1);
    // Closing must come last, since nothing can be shown to the player after it.
    EXPECT_EQ(log_.events().back().kind, RecordingLogger::Event::Close);

    EXPECT_EQ(test::readText(dir_ / "Varnel_Launcher_Setup.exe"), installer);
    EXPECT_EQ(test::readText(dir_ / "Varnel_Launcher_Setup.exe.sig"), key_.sign(installer));
    // The other folder staying empty proves that the files are placed by the data directory and
    // not by relative paths.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(dataFiles(), (std::vector<std::string>{"Varnel_Launcher_Setup.exe",
                                                     "Varnel_Launcher_Setup.exe.sig"}));
}

TEST_F(SelfUpdateTest, WithoutContentLengthProgressStaysAtZeroUntilTheCountdown) {
    // Two full pieces and a rest of 100 bytes make three progress reports, each 0.0 because there
    // is no total to divide by.
    const std::string installer(16384 * 2 + 100, 'c');
    serve(installer, false);
    EXPECT_TRUE(updateLauncher1Step(server_.baseUrl(), log_, clock_));
    std::vector<double> expected = {0.0, 0.0, 0.0};
    for (double step : countdown()) {
        expected.push_back(step);
    }
    EXPECT_EQ(log_.progress(), expected);
    EXPECT_EQ(test::readText(dir_ / "Varnel_Launcher_Setup.exe"), installer);
}

TEST_F(SelfUpdateTest, FailedDownloadsAreRetriedFiveTimesSilently) {
    struct Case {
        const char* name;
        Reply installer;
    };
    // The body stops halfway, at 20000 of 40000 bytes, so at least one full piece arrives before
    // the failure.
    Reply cut = Reply::bytes(std::string(40000, 'x'));
    cut.cutAt = 20000;
    Reply dropped;
    dropped.drop = true;
    const Case cases[] = {
        {"not found", Reply::text("no such file", 404)},
        {"server error", Reply::text("oops", 503)},
        {"cut off", cut},
        {"dropped", dropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        server_.clearRequests();
        server_.route(INSTALLER_PATH, c.installer);
        // The signature fits the body in every case, so the attempts fail because of the download
        // and not because of the verification.
        server_.route(SIGNATURE_PATH, Reply::bytes(key_.sign(c.installer.body)));
        EXPECT_FALSE(updateLauncher1Step(server_.baseUrl(), log_, clock_));
        // The five starting lines are the whole log: neither the single failures nor the final one
        // are reported at this level.
        EXPECT_EQ(log_.lines(), std::vector<std::string>(5, STARTING));
        EXPECT_EQ(log_.count(RecordingLogger::Event::Close), 0);
        EXPECT_EQ(requestsFor(INSTALLER_PATH), 5u);
        // No half installer under its name, no temporary left over.
        EXPECT_TRUE(dataFiles().empty());
    }
    // A status error fails before any of the body is read.
    server_.route(INSTALLER_PATH, Reply::text(std::string(50000, 'e'), 404));
    log_.clear();
    EXPECT_FALSE(updateLauncher1Step(server_.baseUrl(), log_, clock_));
    EXPECT_TRUE(log_.progress().empty());
    // The recorded pauses are not cleared between the cases above, so this also shows that none of
    // the retries waited.
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(SelfUpdateTest, AnInstallerWithoutAValidSignatureIsNeverAccepted) {
    const std::string installer = "#!/bin/sh\necho installer\n";
    test::SigningKey other;
    struct Case {
        const char* name;
        std::optional<Reply> signature;
        std::string publicKey;
    };
    // The first three cases each break one link: the signature file is absent, it covers one byte
    // more than the installer, or it was made with a key that the launcher does not hold. The last
    // one changes the public key instead.
    const Case cases[] = {
        {"no signature on the server", std::nullopt, key_.publicHex()},
        {"signature of other bytes", Reply::bytes(key_.sign(installer + "x")), key_.publicHex()},
        {"signed by another key", Reply::bytes(other.sign(installer)), key_.publicHex()},
        {"no key in this build", Reply::bytes(key_.sign(installer)), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        server_.route(INSTALLER_PATH, Reply::bytes(installer));
        server_.route(SIGNATURE_PATH, c.signature ? *c.signature : Reply::text("none", 404));
        // Takes the place of the fixture's key for this pass of the loop only.
        ScopedEnv pub("VARNEL_UPDATE_PUBKEY", c.publicKey);
        EXPECT_FALSE(updateLauncher1Step(server_.baseUrl(), log_, clock_));
        // A failed verification is treated like a failed download, so the installer is fetched
        // again up to five times.
        EXPECT_EQ(log_.lines(), std::vector<std::string>(5, STARTING));
        EXPECT_TRUE(clock_.sleeps.empty());
        // With no file under the installer's name, nothing later can start the rejected bytes by
        // mistake.
        EXPECT_FALSE(fs::exists(dir_ / "Varnel_Launcher_Setup.exe"));
    }
}

TEST_F(SelfUpdateTest, WhenEveryAttemptFailsThePlayerIsToldAndMayTryAgain) {
    server_.route(INSTALLER_PATH, Reply::text("no", 404));
    EXPECT_FALSE(runSelfUpdate(server_.baseUrl(), log_, clock_));
    std::vector<std::string> expected(5, STARTING);
    expected.push_back(UPDATE_FAILED_TEXT);
    EXPECT_EQ(log_.lines(), expected);
    // Unlocking is what lets the player try again. It belongs to the failure path alone; after a
    // success the window closes instead, as the second half shows.
    EXPECT_EQ(log_.count(RecordingLogger::Event::Unlock), 1);
    EXPECT_EQ(log_.count(RecordingLogger::Event::Close), 0);

    log_.clear();
    serve("fine");
    EXPECT_TRUE(runSelfUpdate(server_.baseUrl(), log_, clock_));
    EXPECT_EQ(log_.count(RecordingLogger::Event::Unlock), 0);
    EXPECT_EQ(log_.count(UPDATE_FAILED_TEXT), 0);
}

// The whole hand-over as real processes: the launcher executable in the data directory is
// moved aside, the moved copy runs with --update, checks the installer and starts it; the next
// ordinary start removes the leftovers.
class SelfUpdateProcessTest : public SelfUpdateTest {
  protected:
    // Written by the installer script into its own folder, so its existence proves that the
    // installer ran.
    fs::path record_ = dir_ / "installer-argv";

    // The script finds the data directory from its own path, so it works from any working
    // directory. Each argument goes on a line of its own, which makes their number and limits
    // visible.
    std::string installerScript() const {
        // Records its arguments, published by a rename so they are read whole.
        return "#!/bin/sh\n"
               "d=\"$(dirname \"$0\")\"\n"
               "printf '%s\\n' \"$@\" > \"$d/installer-argv.tmp\"\n"
               "mv \"$d/installer-argv.tmp\" \"$d/installer-argv\"\n";
    }
    // A copy, because the hand-over renames the launcher and the built executable must stay where
    // it is for the other tests.
    void placeLauncher() { fs::copy_file(VARNEL_LAUNCHER_EXE, dir_ / "Varnel_Launcher.exe"); }
};

// Starts an ordinary launcher with its output discarded and returns its pid, or -1 when it cannot
// be started. The caller has to end the process and wait for it.
pid_t spawnLauncher() {
    std::string program = VARNEL_LAUNCHER_EXE;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

TEST_F(SelfUpdateProcessTest, HandsOverToTheMovedCopyWhichStartsTheInstaller) {
    placeLauncher();
    serve(installerScript());
    ASSERT_TRUE(updateLauncher1Step(server_.baseUrl(), log_, clock_));
    // The hand-over goes on in other processes after the call has returned, so its steps are
    // awaited rather than checked at once.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir_ / "Old_Varnel_Launcher.exe"); }));
    // Can be checked without waiting: a rename makes the new name appear and the old one vanish in
    // a single step.
    EXPECT_FALSE(fs::exists(dir_ / "Varnel_Launcher.exe"));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record_); }));
    EXPECT_EQ(test::readText(record_), "/silent\n/TASKS=\"!desktopicon\"\n");

    // The next ordinary start clears the leftovers before it shows its window.
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const pid_t pid = spawnLauncher();
    ASSERT_GT(pid, 0);
    // The result is stored first and checked after the kill, so the launcher is stopped and reaped
    // whether or not the clean-up happened.
    const bool cleared = waitUntil([&] {
        return !fs::exists(dir_ / "Old_Varnel_Launcher.exe") &&
               !fs::exists(dir_ / "Varnel_Launcher_Setup.exe");
    });
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(cleared);
}

TEST_F(SelfUpdateProcessTest, ATamperedInstallerStartsNothing) {
    placeLauncher();
    const std::string script = installerScript();
    // The added line would create a file named "evil" if the script ever ran, while the signature
    // covers the script without that line.
    server_.route(INSTALLER_PATH, Reply::bytes(script + "touch \"$d/evil\"\n"));
    server_.route(SIGNATURE_PATH, Reply::bytes(key_.sign(script)));

    EXPECT_FALSE(updateLauncher1Step(server_.baseUrl(), log_, clock_));
    EXPECT_EQ(log_.count(RecordingLogger::Event::Close), 0);
    // Nothing was handed over: the launcher keeps its name and no installer is left to run.
    EXPECT_EQ(dataFiles(), std::vector<std::string>{"Varnel_Launcher.exe"});
}

TEST(HandoverCommandLine, QuotesEveryPathAndWrapsTheWholeCommand) {
    struct Case {
        std::wstring launcher;
        std::wstring moved;
        std::wstring expected;
    };
    // The target of rename is a bare file name, because that command accepts no path there. "&&"
    // starts the moved copy only if the rename worked. The outer pair of quotes is the one cmd
    // removes, leaving those around each path intact; in the second case they keep "&" and the
    // parentheses from being read as syntax.
    const Case cases[] = {
        {L"C:\\Users\\Ivan Petrov\\AppData\\Roaming\\.varnel_launcher\\Varnel_Launcher.exe",
         L"C:\\Users\\Ivan Petrov\\AppData\\Roaming\\.varnel_launcher\\Old_Varnel_Launcher.exe",
         L"cmd.exe /c \"rename \"C:\\Users\\Ivan Petrov\\AppData\\Roaming\\.varnel_launcher\\"
         L"Varnel_Launcher.exe\" \"Old_Varnel_Launcher.exe\" && \"C:\\Users\\Ivan "
         L"Petrov\\AppData\\Roaming\\.varnel_launcher\\Old_Varnel_Launcher.exe\" --update\""},
        {L"D:\\a&b (x)\\L.exe", L"D:\\a&b (x)\\O.exe",
         L"cmd.exe /c \"rename \"D:\\a&b (x)\\L.exe\" \"O.exe\" && \"D:\\a&b (x)\\O.exe\" "
         L"--update\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handoverCommandLine(c.launcher, c.moved), c.expected);
    }
}

// The exit code stays -1 when the tool could not be started or was ended by a signal, so it
// differs from every real exit status.
struct ToolRun {
    int exitCode = -1;
    std::string output;
};

// Runs the signing tool and returns its standard output. The arguments are taken by value because
// argv needs writable strings that live until the spawn.
ToolRun runTool(std::vector<std::string> args) {
    std::string program = std::string(VARNEL_BINARY_DIR) + "/tools/update_signing/varnel-sign";
    std::vector<char*> argv{program.data()};
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child has no use for the read end, so it is closed there.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Has to happen before reading: while the parent itself held a write end, read would never
    // report the end of the output.
    close(out[1]);
    ToolRun run;
    char buffer[256];
    ssize_t got = 0;
    // The pipe is emptied before waitpid, otherwise a tool with more output than the pipe holds
    // would block while the parent waits for it. If the spawn failed, no writer is left and the
    // loop ends at once.
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    if (rc != 0) {
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(UpdateSigningTool, MakesAKeyAndSignsWhatTheLauncherVerifies) {
    TempDir work(" keys");
    const fs::path key = work / "update key.pem";
    const ToolRun made = runTool({"keygen", key.string()});
    ASSERT_EQ(made.exitCode, 0);
    // The first output line is the public key: 32 bytes as 64 lower-case hex digits, the form
    // passed to verifyEd25519 below.
    const std::string publicKey = made.output.substr(0, made.output.find('\n'));
    EXPECT_EQ(publicKey.size(), 64u);
    EXPECT_EQ(publicKey.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Readable and writable by the owner and closed to everyone else, as the file holds the
    // private key.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(test::readText(key).find("BEGIN PRIVATE KEY"), std::string::npos);
    // An existing key is never overwritten.
    const std::string keyText = test::readText(key);
    EXPECT_NE(runTool({"keygen", key.string()}).exitCode, 0);
    // Comparing the text as well rules out a run that reports failure after it has already
    // replaced the key.
    EXPECT_EQ(test::readText(key), keyText);

    const fs::path installer = work / "Varnel_Launcher_Setup.exe";
    test::writeText(installer, "installer bytes");
    ASSERT_EQ(runTool({"sign", key.string(), installer.string()}).exitCode, 0);
    const std::string signature = test::readText(work / "Varnel_Launcher_Setup.exe.sig");
    // The signature file holds the raw 64 bytes of an Ed25519 signature, not hex text, and is
    // named after the installer with ".sig" added.
    EXPECT_EQ(signature.size(), 64u);
    EXPECT_TRUE(verifyEd25519("installer bytes", signature, publicKey));
    // One extra byte has to break the verification; without this check a function that accepts
    // everything would pass too.
    EXPECT_FALSE(verifyEd25519("installer bytes!", signature, publicKey));

    EXPECT_NE(runTool({"sign", (work / "missing.pem").string(), installer.string()}).exitCode, 0);
    // Here the installer is given as the key: a file that exists but holds no private key must be
    // refused just like a missing one.
    EXPECT_NE(runTool({"sign", installer.string(), installer.string()}).exitCode, 0);
    EXPECT_EQ(runTool({}).exitCode, 2);
}

}  // namespace
}  // namespace varnel
