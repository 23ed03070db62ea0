/*
 * Reads and sets file times through stat and utimensat, converting between timespec and one signed
 * nanosecond count.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/file_times.h"

namespace varnel {

namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;

std::int64_t toNs(const timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

timespec fromNs(std::int64_t ns) {
    timespec ts{};
    std::int64_t sec = ns / NS_PER_S;
    std::int64_t rest = ns % NS_PER_S;
    // Division truncates toward zero, but tv_nsec must lie in 0 to 999,999,999, so a time before
    // 1970 borrows a second: -1 ns gives sec 0 and rest -1, which become -1 s and 999,999,999 ns.
    if (rest < 0) {
        rest += NS_PER_S;
        --sec;
    }
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rest);
    return ts;
}

// Takes the reason from errno, so it must be called directly after the failed call.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(errno, std::generic_category()));
}

}  // namespace

FileTimes readFileTimes(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        fail("cannot read file times", path);
    }
    return {toNs(st.st_atim), toNs(st.st_mtim)};
}

void writeFileTimes(const std::filesystem::path& path, const FileTimes& times) {
    const timespec both[2] = {fromNs(times.accessNs), fromNs(times.modificationNs)};
    if (::utimensat(AT_FDCWD, path.c_str(), both, 0) != 0) {
        fail("cannot set file times", path);
    }
}

}  // namespace varnel
