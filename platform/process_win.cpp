/*
 * Starts other programs through CreateProcessW, either waiting for the exit code or leaving the
 * child to run by itself. The two entry points that take a program and a list of arguments first
 * have findProgram settle which file is meant, then build the command line from the name as the
 * caller wrote it. The child therefore sees the caller's spelling as its first argument, while
 * Windows is given the resolved path. Detached starts meet in createDetached. Failures come back
 * as UTF-8 text in a result or an error string.
 */
#include <windows.h>

#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/launcher_values.h"
#include "platform/process.h"
#include "platform/windows_command_line.h"

namespace varnel {

namespace {

// Converts in two passes: the first call measures, the second fills a string of exactly that size.
// Because the byte count is passed explicitly, no terminator is counted. Empty text returns early,
// since MultiByteToWideChar treats a length of 0 as an error.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string lastErrorText(DWORD code) {
    return std::system_category().message(static_cast<int>(code));
}

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing, so one bad PATH entry does not end the search.
bool fileExists(const std::filesystem::path& candidate) {
    std::error_code ec;
    return std::filesystem::is_regular_file(candidate, ec);
}

// Looks a bare program name up in PATH only, with ".exe" added when the name has no extension.
// The current folder is deliberately not searched, unlike CreateProcessW's own lookup.
bool findProgram(const std::filesystem::path& program, std::filesystem::path& resolved) {
    // A name with a folder part is taken literally: PATH is not consulted and no extension is
    // added. resolved is set even when the file is missing, so callers must go by the return
    // value.
    if (program.has_parent_path() || program.is_absolute()) {
        resolved = program;
        return fileExists(program);
    }
    std::filesystem::path name = program;
    if (!name.has_extension()) {
        name += L".exe";
    }
    std::string pathValue;
    if (!readEnvironment("PATH", pathValue)) {
        return false;
    }
    const std::wstring path = widen(pathValue);
    size_t start = 0;
    // The <= with start = end + 1 lets the last entry through and then stops. For "C:\a;C:\b" (9
    // characters) the entries begin at 0 and 5; the second ends at 9, so start becomes 10 and the
    // loop is over.
    while (start <= path.size()) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        std::wstring dir = path.substr(start, end - start);
        // PATH entries may be wrapped in quotes, which are not part of the folder name. The size
        // check keeps a lone quote from being taken for both ends.
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
            dir = dir.substr(1, dir.size() - 2);
        }
        // An empty entry, as in "a;;b", joined with the name would give a bare relative path and
        // so search the current folder.
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (fileExists(candidate)) {
                resolved = candidate;
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

// The program goes first because a child's C runtime takes the first element as argv[0] and the
// real arguments from the second on.
std::wstring commandLineFor(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments) {
    std::vector<std::wstring> all{program.wstring()};
    for (const auto& a : arguments) {
        all.push_back(widen(a));
    }
    return buildWindowsCommandLine(all);
}

bool isNotFound(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// 8 + 512: the child gets no share in the launcher's console, and it leads a process group of its
// own, so a Ctrl+C meant for the launcher does not reach it.
constexpr DWORD DETACHED_FLAGS = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;  // 520

// Handle inheritance is off, so the child keeps none of the launcher's files or pipes open. An
// empty workingDirectory becomes a null pointer, which makes the child start in the launcher's
// current folder.
bool createDetached(const std::filesystem::path& application, std::wstring commandLine,
                    const std::filesystem::path& workingDirectory, std::string& error) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const std::wstring app = application.wstring();
    const std::wstring dir = workingDirectory.wstring();
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    if (!CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        DETACHED_FLAGS | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
        error = pathToUtf8(application) + ": " + lastErrorText(GetLastError());
        return false;
    }
    // Closing these handles does not end the child; it only gives up the launcher's references,
    // which would otherwise leak with each start.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace

// Blocks the calling thread until the child ends. Only a status of Exited makes exitCode
// meaningful; on the other paths error says what went wrong.
RunResult runProcess(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments, const RunOptions& options) {
    RunResult result;
    std::filesystem::path resolved;
    if (!findProgram(program, resolved)) {
        result.status = RunResult::Status::NotFound;
        result.error = "program not found: " + pathToUtf8(program);
        return result;
    }
    std::wstring commandLine = commandLineFor(program, arguments);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    HANDLE nullDevice = INVALID_HANDLE_VALUE;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    std::vector<char> attributeStorage;
    BOOL inherit = FALSE;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (options.discardOutput) {
        // TRUE makes the handle inheritable, which a handle must be before it may stand in the
        // attribute list below.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        nullDevice =
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &sa, OPEN_EXISTING, 0, nullptr);
        if (nullDevice == INVALID_HANDLE_VALUE) {
            result.error = "NUL: " + lastErrorText(GetLastError());
            return result;
        }
        // Only the null device is handed down, not every inheritable handle of the launcher.
        SIZE_T size = 0;
        // This first call is expected to fail: with a null list it just reports the bytes needed
        // for one attribute.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributeStorage.resize(size);
        attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
        // The list keeps a pointer to nullDevice, not a copy of its value, so both that variable
        // and attributeStorage have to stay alive and in place until CreateProcessW has returned.
        if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
            !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       &nullDevice, sizeof nullDevice, nullptr, nullptr)) {
            result.error = "attributes: " + lastErrorText(GetLastError());
            CloseHandle(nullDevice);
            return result;
        }
        startup.lpAttributeList = attributes;
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = nullDevice;
        startup.StartupInfo.hStdOutput = nullDevice;
        startup.StartupInfo.hStdError = nullDevice;
        // The handle list narrows inheritance but does not switch it on; without TRUE here the
        // child would not receive the null device.
        inherit = TRUE;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    // The two console flags exclude each other, so newConsole wins when both options are set.
    if (options.newConsole) {
        flags |= CREATE_NEW_CONSOLE;
    } else if (options.noWindow) {
        flags |= CREATE_NO_WINDOW;
    }
    const std::wstring app = resolved.wstring();
    const std::wstring dir = options.workingDirectory.wstring();
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, inherit, flags, nullptr,
                       dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &info);
    // Saved at once, because the cleanup calls below can overwrite the thread's last error.
    const DWORD startError = started ? 0 : GetLastError();
    if (attributes != nullptr) {
        DeleteProcThreadAttributeList(attributes);
    }
    // The child holds its own inherited handle by now, so closing this one does not affect its
    // output.
    if (nullDevice != INVALID_HANDLE_VALUE) {
        CloseHandle(nullDevice);
    }
    if (!started) {
        // The file was there a moment ago, but it can vanish between the lookup and the start, so
        // this case is still told apart.
        result.status =
            isNotFound(startError) ? RunResult::Status::NotFound : RunResult::Status::StartFailed;
        result.error = pathToUtf8(resolved) + ": " + lastErrorText(startError);
        return result;
    }
    CloseHandle(info.hThread);
    // The exit code may be read only after this wait; before it, GetExitCodeProcess would report
    // STILL_ACTIVE (259).
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    result.status = RunResult::Status::Exited;
    // Codes above the int range turn negative: 0xC0000005, an access violation, is reported as
    // -1073741819.
    result.exitCode = static_cast<int>(code);
    return result;
}

// True means that the process was created, not that it went on to succeed; nothing is waited for.
bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingDirectory, std::string& error) {
    std::filesystem::path resolved;
    if (!findProgram(program, resolved)) {
        error = "program not found: " + pathToUtf8(program);
        return false;
    }
    return createDetached(resolved, commandLineFor(program, arguments), workingDirectory, error);
}

// For callers whose command line follows other quoting rules, such as those of cmd.exe. The text
// is passed on as it is and application is not looked up in PATH.
bool startDetachedCommandLine(const std::filesystem::path& application,
                              const std::wstring& commandLine,
                              const std::filesystem::path& workingDirectory, std::string& error) {
    return createDetached(application, commandLine, workingDirectory, error);
}

std::filesystem::path commandInterpreter() {
    std::vector<wchar_t> buffer(MAX_PATH);
    UINT size = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    // The return value has two meanings: on success the length without the terminator (19 for
    // C:\Windows\System32), on a short buffer the size needed with it. Only the second can exceed
    // the buffer.
    if (size > buffer.size()) {
        buffer.resize(size);
        size = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    }
    return std::filesystem::path(std::wstring(buffer.data(), size)) / L"cmd.exe";
}

}  // namespace varnel
