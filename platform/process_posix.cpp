/*
 * Runs programs either waited for, through posix_spawn, or detached, through a double fork. Both
 * ways first resolve the name with findProgram, so a missing program and one without execute
 * permission give different errors. They then start the resolved path, while argv[0] keeps the
 * name the caller gave. The detached way prepares its strings before forking and learns of a
 * failed exec through a pipe.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/launcher_values.h"
#include "platform/process.h"
#include "platform/standard_streams.h"

extern char** environ;

namespace varnel {

namespace {

enum class Lookup { Found, Missing, NotExecutable };

// Finds a bare program name on PATH the way execvp does, but tells "nothing there" apart from
// "there, but not executable", which execvp folds into one error.
Lookup findProgram(const std::filesystem::path& program, std::string& resolved) {
    const std::string name = program.string();
    auto check = [](const std::string& candidate) {
        struct stat st {};
        // stat follows links, so a dangling link counts as missing. A directory does too, as it
        // could otherwise pass the X_OK test below.
        if (::stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
            return Lookup::Missing;
        }
        return ::access(candidate.c_str(), X_OK) == 0 ? Lookup::Found : Lookup::NotExecutable;
    };
    if (name.find('/') != std::string::npos) {
        resolved = name;
        return check(name);
    }
    std::string path;
    if (!readEnvironment("PATH", path)) {
        path = "/usr/local/bin:/usr/bin:/bin";
    }
    Lookup best = Lookup::Missing;
    size_t start = 0;
    // The comparison includes the end so that an empty last entry is seen: for "/bin:" the second
    // pass has start 5, equal to the size, and searches the current folder. An empty PATH gets one
    // such pass.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) {
            dir = ".";
        }
        const std::string candidate = dir + "/" + name;
        const Lookup result = check(candidate);
        if (result == Lookup::Found) {
            resolved = candidate;
            return result;
        }
        // The search goes on after a file that cannot be executed, since a later folder may hold
        // one that can. Only the first such file is kept, for the error text.
        if (result == Lookup::NotExecutable && best == Lookup::Missing) {
            resolved = candidate;
            best = result;
        }
        start = end + 1;
    }
    return best;
}

// The pointers lead into programText and args, so both must outlive the use of argv and stay
// unchanged until then. The closing null marks the end of the list for exec.
std::vector<char*> argvFor(std::string& programText, std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(programText.data());
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

std::string errnoText(int err) {
    return std::strerror(err);
}

}  // namespace

RunResult runProcess(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments, const RunOptions& options) {
    RunResult result;
    std::string resolved;
    const Lookup lookup = findProgram(program, resolved);
    if (lookup == Lookup::Missing) {
        result.status = RunResult::Status::NotFound;
        result.error = "program not found: " + program.string();
        return result;
    }
    if (lookup == Lookup::NotExecutable) {
        result.status = RunResult::Status::StartFailed;
        result.error = resolved + ": " + errnoText(EACCES);
        return result;
    }

    std::string programText = program.string();
    // Copied because argv needs writable char pointers, which the const arguments cannot give.
    std::vector<std::string> args = arguments;
    std::vector<char*> argv = argvFor(programText, args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.discardOutput) {
        // These actions run in the child before the exec, so the launcher's own streams stay as
        // they are.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const std::string workDir = options.workingDirectory.string();
    if (!workDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    }
    // The game and the probe start with default signal handling, whatever the launcher ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal, unlike a handler, stays in force across exec, so SIGPIPE has to be named
    // here to be reset.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the signal set above would have no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, resolved.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        // posix_spawn returns the error number instead of reporting it through errno. ENOENT can
        // still follow a successful lookup, for instance when a script's interpreter does not
        // exist.
        result.status = rc == ENOENT ? RunResult::Status::NotFound : RunResult::Status::StartFailed;
        result.error = resolved + ": " + errnoText(rc);
        return result;
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal may interrupt the wait, which is then repeated. After any other error the
        // child's status cannot be known.
        if (errno != EINTR) {
            result.status = RunResult::Status::StartFailed;
            result.error = "waitpid: " + errnoText(errno);
            return result;
        }
    }
    result.status = RunResult::Status::Exited;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child killed by SIGKILL, signal 9, reports 137, as a shell would.
        result.exitCode = 128 + WTERMSIG(status);
    }
    return result;
}

bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingDirectory, std::string& error) {
    std::string resolved;
    const Lookup lookup = findProgram(program, resolved);
    if (lookup != Lookup::Found) {
        error = lookup == Lookup::Missing ? "program not found: " + program.string()
                                          : resolved + ": " + errnoText(EACCES);
        return false;
    }
    // Everything the children need is prepared here: between fork and exec only
    // async-signal-safe calls are allowed, as the launcher has other threads running.
    std::string programText = program.string();
    std::vector<std::string> args = arguments;
    std::vector<char*> argv = argvFor(programText, args);
    const std::string workDir = workingDirectory.string();

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = "pipe: " + errnoText(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        error = "fork: " + errnoText(errno);
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        restoreChildSignals();
        // The second fork leaves the program orphaned to init, which reaps it; the session
        // leader exits at once so the program can never regain a controlling terminal.
        const pid_t grandchild = ::fork();
        // The middle process leaves in both cases, and its exit status tells the launcher whether
        // the second fork worked.
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        int err = 0;
        int reportFd = report[1];
        const int null = ::open("/dev/null", O_RDWR);
        // The report end moves above the standard streams first, in case the launcher itself
        // runs with some of them closed and the pipe landed there.
        const int high = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        if (null < 0 || high < 0 || ::dup2(null, STDIN_FILENO) < 0 ||
            ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) {
            // The pipe goes to descriptor 3 so that one close_range call from 4 up can close the
            // rest. dup2 clears close-on-exec on the copy, so the flag is set again; otherwise the
            // started program would hold the pipe open and the launcher's read would not end.
            err = errno;
        } else if (high != 3 && (::dup2(high, 3) < 0 || ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0)) {
            err = errno;
            reportFd = high;
        } else {
            reportFd = 3;
            ::close_range(4, ~0U, 0);
            if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
                err = errno;
            } else {
                ::execve(resolved.c_str(), argv.data(), environ);
                // Reached only when execve failed, as it does not return on success.
                err = errno;
            }
        }
        [[maybe_unused]] const ssize_t ignored = ::write(reportFd, &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int childErr = 0;
    ssize_t got = 0;
    // Blocks until the grandchild has written its error or the last write end is closed. The
    // launcher's own write end must therefore be closed before this, or the end of the pipe would
    // never be seen.
    do {
        got = ::read(report[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // A failed second fork also leaves the pipe empty, so the exit status is checked before an
    // empty read may count as success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "fork: cannot start a new process";
        return false;
    }
    // A whole int arrived, so setup or exec failed in the grandchild, and the value is its errno.
    if (got == static_cast<ssize_t>(sizeof childErr)) {
        error = resolved + ": " + errnoText(childErr);
        return false;
    }
    return true;
}

}  // namespace varnel
