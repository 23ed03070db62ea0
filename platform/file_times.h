#pragma once

#include <cstdint>
#include <filesystem>

namespace varnel {

// A file's access and modification times, in nanoseconds since the Unix epoch (UTC).
struct FileTimes {
    std::int64_t accessNs = 0;
    std::int64_t modificationNs = 0;
};

// Reads the times of path (a link is followed). Throws std::filesystem::filesystem_error.
FileTimes readFileTimes(const std::filesystem::path& path);

// Sets both times of path (a link is followed), as precisely as the file system keeps them.
// Throws std::filesystem::filesystem_error.
void writeFileTimes(const std::filesystem::path& path, const FileTimes& times);

}  // namespace varnel
