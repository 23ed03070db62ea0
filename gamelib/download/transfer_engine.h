#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gamelib/download/downloader.h"

namespace varnel::gamelib {

// One body to fetch: into a file (target set; verified, then renamed into place) or into
// memory (target empty).
struct FetchJob {
    std::string url;  // the URL to request, mirror rewrite already applied
    std::filesystem::path target;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
    bool executable = false;
    std::string* memory = nullptr;  // receives the body when target is empty
};

// Runs the jobs over one multi handle, at most options.transfers at a time, retrying transient
// failures. onDone is called on this thread after each job completes. On the first failure
// that is not transient, the transfers still running are aborted, their temporary files
// removed, and ChecksumError or DownloadError is thrown.
void runTransfers(const std::vector<FetchJob>& jobs, const DownloadOptions& options,
                  const std::function<void()>& onDone);

}  // namespace varnel::gamelib
