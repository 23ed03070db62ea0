#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varnel {

// How a waited-for child is started.
struct RunOptions {
    // Windows: CREATE_NO_WINDOW, so a console program shows no console window.
    bool noWindow = false;
    // Windows: CREATE_NEW_CONSOLE, a console window of the child's own.
    bool newConsole = false;
    // Standard output and standard error go to the null device.
    bool discardOutput = false;
    // Empty: the launcher's own working directory.
    std::filesystem::path workingDirectory;
};

struct RunResult {
    enum class Status {
        NotFound,     // no such program (on the search path, or at the given path)
        Exited,       // started and ended; exitCode holds its status
        StartFailed,  // the program exists but could not be started (not executable, ...)
    };
    Status status = Status::StartFailed;
    // The exit status; on POSIX a child killed by signal N reports 128 + N.
    int exitCode = -1;
    // What went wrong, for NotFound and StartFailed.
    std::string error;
};

// Starts program with arguments (UTF-8 texts, the program's own name not included) and waits
// for it to end, without a time limit. A program given as a bare name is looked up in the
// search path (PATH); a name with a folder part is used as it is.
RunResult runProcess(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments, const RunOptions& options = {});

// Starts program detached from the launcher and returns at once, waiting for nothing: on
// Windows with DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP and no inherited handles; on POSIX in
// a new session with the standard streams on /dev/null, every other descriptor closed and no
// zombie left behind. False with error filled in when it could not be started.
bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingDirectory, std::string& error);

#ifdef _WIN32
// cmd.exe in the system folder, so a cmd.exe in the current folder or early on PATH is never
// the one that runs.
std::filesystem::path commandInterpreter();

// Windows only: starts application detached as above with commandLine handed over verbatim,
// for programs such as cmd.exe that parse their command line by rules of their own.
bool startDetachedCommandLine(const std::filesystem::path& application,
                              const std::wstring& commandLine,
                              const std::filesystem::path& workingDirectory, std::string& error);
#endif

}  // namespace varnel
