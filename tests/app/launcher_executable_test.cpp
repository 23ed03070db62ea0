// Runs the real launcher executable for the command lines that must end before any window.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn hands the child the
// environment as it is at that moment, including what the ScopedEnv objects have set.
extern char** environ;

namespace fs = std::filesystem;

namespace varnel {
namespace {

using test::readText;
using test::ScopedEnv;
using test::TempDir;
using test::writeText;

// The status stays -1 when the process could not be started, a value that no exit status or signal
// can produce here.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the launcher to its end and collects its exit status and both output streams. It waits
// without a time limit, so it suits only command lines that end by themselves; tests that reach
// the window spawn the process directly.
Outcome runLauncher(const std::vector<std::string>& args, const TempDir& scratch) {
    const fs::path outFile = scratch / "stdout";
    const fs::path errFile = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while the
    // test waits for it. O_TRUNC lets several runs share one scratch folder without seeing each
    // other's output.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> all{VARNEL_LAUNCHER_EXE};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer into the strings of "all", so they are collected only after that vector
    // is complete. Growing it later would leave them dangling.
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    // The argument array must end in a null pointer, since posix_spawn receives no count.
    argv.push_back(nullptr);
    pid_t pid = -1;
    Outcome outcome;
    const int rc = posix_spawn(&pid, VARNEL_LAUNCHER_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno, so rc is what gets
    // reported.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start the launcher: " << rc;
        return outcome;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is folded into the same number as a shell does it: SIGTERM, 15, gives 143.
    // A crash therefore cannot pass for one of the expected statuses 0, 1 or 2.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = readText(outFile);
    outcome.err = readText(errFile);
    return outcome;
}

bool isEmptyFolder(const fs::path& folder) {
    return fs::is_empty(folder);
}

TEST(LauncherExecutable, HelpGoesToStdoutAndTouchesNothing) {
    TempDir appdata;
    TempDir scratch;
    ScopedEnv env("APPDATA", appdata.path().string());
    ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    for (const char* help : {"-h", "--help", "--he"}) {
        // Help is combined with --admin to show that it wins over a valid flag too, before the
        // launcher acts on that flag.
        const Outcome o = runLauncher({"--admin", help}, scratch);
        EXPECT_EQ(o.status, 0) << help;
        EXPECT_TRUE(
            o.out.starts_with("usage: Varnel_Launcher [-h] [--update] [--admin] [--console]\n"))
            << o.out;
        EXPECT_NE(o.out.find("--console"), std::string::npos);
        EXPECT_EQ(o.err, "");
    }
    // The folder is checked after all three runs, so a data directory created by any of them would
    // show up here.
    EXPECT_TRUE(isEmptyFolder(appdata.path()));
}

TEST(LauncherExecutable, BadCommandLinesEndWithStatusTwoBeforeAnythingElse) {
    TempDir appdata;
    TempDir scratch;
    ScopedEnv env("APPDATA", appdata.path().string());
    ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    // Leftovers of an update must survive a rejected start.
    const fs::path data = appdata.path() / ".varnel_launcher";
    writeText(data / "Old_Varnel_Launcher.exe", "old");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus", "x"}, "unrecognized arguments: --bogus x"},
        {{"--admin", "--consol3"}, "unrecognized arguments: --consol3"},
        {{"--update=now"}, "argument --update: ignored explicit argument 'now'"},
    };
    for (const auto& [args, message] : cases) {
        const Outcome o = runLauncher(args, scratch);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err,
                  "usage: Varnel_Launcher [-h] [--update] [--admin] [--console]\n"
                  "Varnel_Launcher: error: " +
                      message + "\n");
    }
    // A rejected start must neither create local data nor run the clean-up that an ordinary start
    // performs.
    EXPECT_FALSE(fs::exists(data / "local_data.json"));
    EXPECT_TRUE(fs::exists(data / "Old_Varnel_Launcher.exe"));
    // With the data directory gone, the next run shows that a rejected start does not create it
    // either.
    fs::remove_all(data);
    EXPECT_EQ(runLauncher({"-x"}, scratch).status, 2);
    EXPECT_TRUE(isEmptyFolder(appdata.path()));
}

TEST(LauncherExecutable, UpdateCompletionOnlyCompletesTheUpdate) {
    TempDir appdata;
    TempDir scratch;
    ScopedEnv env("APPDATA", appdata.path().string());
    ScopedEnv key("VARNEL_UPDATE_PUBKEY", "");
    ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    const fs::path data = appdata.path() / ".varnel_launcher";
    writeText(data / "Old_Varnel_Launcher.exe", "old");
    // The second list mixes an abbreviated --up with other flags: the update completion takes
    // priority over opening a window, so the process still ends by itself with status 0.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--update"}, {"--admin", "--up", "--console"}}) {
        const Outcome o = runLauncher(args, scratch);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "");
    }
    // No leftover removed and no local data read or written.
    EXPECT_TRUE(fs::exists(data / "Old_Varnel_Launcher.exe"));
    EXPECT_FALSE(fs::exists(data / "local_data.json"));
}

TEST(LauncherExecutable, WithoutADataDirectoryItEndsWithStatusOneBeforeAnyWindow) {
    TempDir scratch;
    ScopedEnv appdata("APPDATA");
    ScopedEnv xdg("XDG_DATA_HOME");
    ScopedEnv home("HOME");
    ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    // An ordinary start and an update completion both need the data directory, so both must end
    // with status 1 and name APPDATA on stderr.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"--update"}}) {
        const Outcome o = runLauncher(args, scratch);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("APPDATA"), std::string::npos) << o.err;
    }
    // The command line is still judged first.
    EXPECT_EQ(runLauncher({"--bogus"}, scratch).status, 2);
}

TEST(LauncherExecutable, ANormalStartRemovesLeftoversAndReadsLocalDataBeforeTheWindow) {
    TempDir appdata;
    TempDir scratch;
    ScopedEnv env("APPDATA", appdata.path().string());
    ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    const fs::path data = appdata.path() / ".varnel_launcher";
    for (const char* name : {"Varnel_Launcher_Setup.exe", "Old_Varnel_Launcher.exe"}) {
        writeText(data / name, "leftover");
    }
    std::string program = VARNEL_LAUNCHER_EXE;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    // Spawned directly because runLauncher would wait forever for a window that nobody closes.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // The window then runs until closed; the test ends it once start-up has done its part.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG makes this a poll. If the launcher has already ended, waiting longer is
        // pointless, and the process has now been reaped.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        // The appearance of local data is the signal to stop waiting. The leftovers are checked
        // right after it, so start-up has to remove them before it writes this file.
        if (fs::exists(data / "local_data.json")) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A reaped process must not be signalled, because its pid may already belong to another one.
    // Otherwise the launcher is stopped and waited for, so that no zombie remains.
    if (!exited) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    EXPECT_FALSE(fs::exists(data / "Varnel_Launcher_Setup.exe"));
    EXPECT_FALSE(fs::exists(data / "Old_Varnel_Launcher.exe"));
    EXPECT_TRUE(fs::exists(data / "local_data.json"));
}

TEST(LauncherExecutable, AViewThatCannotBeLoadedEndsWithStatusOne) {
    TempDir appdata;
    TempDir programDir;
    TempDir scratch;
    ScopedEnv env("APPDATA", appdata.path().string());
    ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    // A copy of the launcher with no qml/ beside it.
    const fs::path copy = programDir / "Varnel_Launcher";
    // Copying just the executable is what makes loading fail, since the view's files do not come
    // along.
    fs::copy_file(VARNEL_LAUNCHER_EXE, copy);
    std::string program = copy.string();
    char* argv[] = {program.data(), nullptr};
    const fs::path errFile = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // Asserted first because WEXITSTATUS has a meaning only for a process that exited normally.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(readText(errFile).find("cannot load the window"), std::string::npos)
        << readText(errFile);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Standard output piped into a program that has already gone: the lines are dropped and the
// launcher goes on (here: to its normal exit), instead of being killed by the broken pipe.
TEST(LauncherExecutable, OutputIntoAClosedPipeIsDroppedWithoutEndingTheProcess) {
    // The read end is closed before the launcher starts, so its very first write meets a broken
    // pipe and the result does not depend on timing.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::string exe = VARNEL_LAUNCHER_EXE;
    std::string help = "--help";
    char* argv[] = {exe.data(), help.data(), nullptr};
    // The test process itself may ignore SIGPIPE; the launcher must not rely on inheriting that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // An ignored signal stays ignored across exec. Resetting SIGPIPE to its default action in the
    // child means that a launcher doing nothing about it would be killed by its first write.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
}  // namespace varnel
