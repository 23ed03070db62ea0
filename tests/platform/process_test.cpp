#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/standard_streams.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace varnel {
namespace {

using test::readText;
using test::ScopedEnv;
using test::TempDir;
using test::writeText;

fs::path script(const fs::path& path, const std::string& body, bool executable = true) {
    writeText(path, "#!/bin/sh\n" + body);
    fs::permissions(
        path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return path;
}

// Detached children finish on their own time; their scripts publish results with a rename.
std::string waitForFile(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return readText(path);
}

TEST(RunProcess, ReportsExitStatusArgumentsAndWorkingDirectory) {
    TempDir dir("with space");
    const fs::path prog =
        script(dir / "prog", "pwd > out.txt\nprintf '%s\\n' \"$@\" >> out.txt\nexit 3\n");
    RunOptions options;
    options.workingDirectory = dir.path();
    const RunResult result = runProcess(prog, {"-version", "a b", "$HOME;`x`"}, options);
    ASSERT_EQ(result.status, RunResult::Status::Exited) << result.error;
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(readText(dir / "out.txt"), dir.path().string() + "\n-version\na b\n$HOME;`x`\n");
}

TEST(RunProcess, FindsBareNamesOnThePathAndTellsMissingFromUnstartable) {
    TempDir bin;
    script(bin / "good", "exit 0\n");
    script(bin / "noexec", "exit 0\n", false);
    ScopedEnv path("PATH", bin.path().string());

    EXPECT_EQ(runProcess("good", {}).status, RunResult::Status::Exited);
    EXPECT_EQ(runProcess("absent", {}).status, RunResult::Status::NotFound);
    EXPECT_EQ(runProcess(bin / "absent", {}).status, RunResult::Status::NotFound);
    const RunResult noexec = runProcess("noexec", {});
    EXPECT_EQ(noexec.status, RunResult::Status::StartFailed);
    EXPECT_FALSE(noexec.error.empty());
    // A folder of the program's name is not the program.
    fs::create_directory(bin / "folder");
    EXPECT_EQ(runProcess("folder", {}).status, RunResult::Status::NotFound);
}

TEST(RunProcess, DiscardedOutputNeverReachesOurStreams) {
    TempDir dir;
    const fs::path prog = script(dir / "noisy", "echo to-out\necho to-err >&2\n");
    // Point our own stdout and stderr at a file for the duration of the call.
    const fs::path captured = dir / "captured";
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    RunOptions discard;
    discard.discardOutput = true;
    const RunResult quiet = runProcess(prog, {}, discard);
    const std::string afterQuiet = readText(captured);
    const RunResult loud = runProcess(prog, {}, {});
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);
    ::close(file);
    EXPECT_EQ(quiet.status, RunResult::Status::Exited);
    EXPECT_EQ(loud.status, RunResult::Status::Exited);
    EXPECT_EQ(afterQuiet, "");
    // The control run shows the capture itself works.
    EXPECT_EQ(readText(captured), "to-out\nto-err\n");
}

// Field 6 of /proc/<pid>/stat: the session id.
long sessionOf(const std::string& stat) {
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    rest >> state >> ppid >> pgrp >> session;
    return session;
}

TEST(StartDetached, RunsInOwnSessionWithNullStreamsNoInheritedDescriptorsAndNoZombie) {
    TempDir dir("with space $(touch pwned) ;&");
    // A descriptor without close-on-exec, as a library might leave one.
    const fs::path marker = dir / "inherited-marker";
    const int leaked = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 0);
    const fs::path prog =
        script(dir / "prog",
               "cd \"$(dirname \"$0\")\"\n"
               "printf '%s\\n' \"$@\" > argv.tmp\n"
               "cat /proc/$$/stat > stat.tmp\n"
               // Captured through a substitution so the shell's own streams are listed as they are.
               "fds=\"$(ls -l /proc/$$/fd)\"\n"
               "printf '%s\\n' \"$fds\" > fds.tmp\n"
               "mv argv.tmp argv; mv stat.tmp stat; mv fds.tmp fds\n");
    std::string error;
    ASSERT_TRUE(startDetached(prog, {"/silent", "/TASKS=\"!desktopicon\""}, dir.path(), error))
        << error;
    ::close(leaked);

    // The intermediate child was reaped and the program is not our child: nothing to wait for.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    EXPECT_EQ(waitForFile(dir / "argv"), "/silent\n/TASKS=\"!desktopicon\"\n");
    const std::string fds = waitForFile(dir / "fds");
    const std::string stat = waitForFile(dir / "stat");
    EXPECT_NE(sessionOf(stat), ::getsid(0));
    EXPECT_EQ(fds.find("inherited-marker"), std::string::npos) << fds;
    for (const char* stream : {" 0 -> /dev/null", " 1 -> /dev/null", " 2 -> /dev/null"}) {
        EXPECT_NE(fds.find(stream), std::string::npos) << stream << "\n" << fds;
    }
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(StartDetached, FailsForMissingOrUnstartablePrograms) {
    TempDir dir;
    const fs::path noexec = script(dir / "noexec", "exit 0\n", false);
    // An interpreter line that names nothing: the file is executable but exec fails.
    writeText(dir / "badinterp", "#!/nonexistent/interpreter\n");
    fs::permissions(dir / "badinterp", fs::perms::owner_all);
    for (const fs::path& program : {dir / "absent", noexec, dir / "badinterp"}) {
        std::string error;
        EXPECT_FALSE(startDetached(program, {}, dir.path(), error)) << program;
        EXPECT_FALSE(error.empty()) << program;
    }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// The launcher ignores SIGPIPE for its own console; the programs it starts must not inherit
// that, or a game piping into a closed reader would spin instead of ending.
TEST(StartedPrograms, DoNotInheritTheIgnoredBrokenPipeSignal) {
    test::TempDir dir;
    tolerateClosedStandardStreams();
    const fs::path prog = script(dir / "prog",
                                 "cd \"$(dirname \"$0\")\"\n"
                                 "grep SigIgn /proc/$$/status > ign.tmp\n"
                                 "mv ign.tmp \"ign-$1\"\n");
    const RunResult waited = runProcess(prog, {"waited"}, RunOptions{});
    ASSERT_EQ(waited.status, RunResult::Status::Exited) << waited.error;
    std::string error;
    ASSERT_TRUE(startDetached(prog, {"detached"}, dir.path(), error)) << error;

    for (const char* which : {"ign-waited", "ign-detached"}) {
        const std::string line = waitForFile(dir / which);
        ASSERT_TRUE(line.starts_with("SigIgn:")) << line;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << which << ": " << line;
    }
    std::signal(SIGPIPE, SIG_DFL);
}

}  // namespace
}  // namespace varnel
