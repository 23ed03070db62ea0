#include <fcntl.h>
#include <linux/close_range.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/handover.h"
#include "platform/standard_streams.h"

extern char** environ;

namespace varnel {

namespace {

// Like the interpreter's rename: an existing file under the new name makes it fail.
int renameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return -1;
    }
    // A file system without the flag: the check and the rename are then two steps.
    struct stat existing;
    if (::lstat(to, &existing) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

}  // namespace

bool startHandover(const std::filesystem::path& launcher, const std::filesystem::path& moved,
                   std::string& error) {
    // Everything is prepared before fork: the launcher has other threads, so the children may
    // only make async-signal-safe calls.
    const std::string from = launcher.string();
    const std::string to = moved.string();
    const std::string dir = moved.parent_path().string();
    std::string update = "--update";
    std::string program = to;
    char* argv[] = {program.data(), update.data(), nullptr};

    const pid_t child = ::fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        ::setsid();
        restoreChildSignals();
        // The session leader leaves at once; the worker is reaped by init and can never take a
        // controlling terminal.
        const pid_t worker = ::fork();
        if (worker != 0) {
            ::_exit(worker < 0 ? 1 : 0);
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::close_range(3, ~0U, 0);
        if (::chdir(dir.c_str()) != 0 || renameNoReplace(from.c_str(), to.c_str()) != 0) {
            ::_exit(1);
        }
        ::execve(to.c_str(), argv, environ);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "fork: cannot start the hand-over";
        return false;
    }
    return true;
}

}  // namespace varnel
