/*
 * Reads and sets file times through a short-lived handle, converting between FILETIME steps and
 * signed nanoseconds since 1970. Each operation opens the file with only the attribute right it
 * needs, and the handle is closed when the function returns or throws.
 */
#include <windows.h>

#include <system_error>

#include "platform/file_times.h"

namespace varnel {

namespace {

// FILETIME counts 100 ns steps from 1601-01-01; this many lie between then and 1970-01-01.
constexpr std::int64_t EPOCH_DIFFERENCE_100NS = 116'444'736'000'000'000LL;

std::int64_t toNs(const FILETIME& ft) {
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    return (static_cast<std::int64_t>(v.QuadPart) - EPOCH_DIFFERENCE_100NS) * 100;
}

FILETIME fromNs(std::int64_t ns) {
    std::int64_t steps = ns / 100;
    // Rounds down rather than toward zero, so times before 1970 keep their order: -150 ns gives -1
    // from the division, then -2 steps, which is -200 ns.
    if (ns % 100 < 0) {
        --steps;
    }
    ULARGE_INTEGER v;
    v.QuadPart = static_cast<ULONGLONG>(steps + EPOCH_DIFFERENCE_100NS);
    FILETIME ft;
    ft.dwLowDateTime = v.LowPart;
    ft.dwHighDateTime = v.HighPart;
    return ft;
}

class Handle {
  public:
    Handle(const std::filesystem::path& path, DWORD access) {
        // The backup flag lets a directory be opened as well, and the full share mode keeps this
        // handle from blocking others that read, write or delete the file.
        h_ = ::CreateFileW(path.c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // A throw here skips the destructor, so a Handle that exists has a valid handle to close.
        if (h_ == INVALID_HANDLE_VALUE) {
            throw std::filesystem::filesystem_error(
                "cannot open file", path,
                std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
        }
    }
    ~Handle() { ::CloseHandle(h_); }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

}  // namespace

FileTimes readFileTimes(const std::filesystem::path& path) {
    Handle file(path, FILE_READ_ATTRIBUTES);
    FILETIME access;
    FILETIME write;
    if (!::GetFileTime(file.get(), nullptr, &access, &write)) {
        throw std::filesystem::filesystem_error(
            "cannot read file times", path,
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
    return {toNs(access), toNs(write)};
}

void writeFileTimes(const std::filesystem::path& path, const FileTimes& times) {
    Handle file(path, FILE_WRITE_ATTRIBUTES);
    const FILETIME access = fromNs(times.accessNs);
    const FILETIME write = fromNs(times.modificationNs);
    // The null leaves the creation time as it is.
    if (!::SetFileTime(file.get(), nullptr, &access, &write)) {
        throw std::filesystem::filesystem_error(
            "cannot set file times", path,
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
}

}  // namespace varnel
