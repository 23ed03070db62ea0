#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::gamelib {

// A downloaded file failed its checksum. The bad file is kept at path for inspection; its last
// component is the file's own name.
class ChecksumError : public std::runtime_error {
  public:
    ChecksumError(const std::string& message, std::filesystem::path path)
        : std::runtime_error(message), path(std::move(path)) {}
    std::filesystem::path path;
};

// A download that failed for good (after the layer's own retries of transient failures).
class DownloadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One file that must end up at target. Without sha1 a present file counts as good.
struct DownloadItem {
    std::string url;  // upstream URL; the mirror rewrite is applied by the layer
    std::filesystem::path target;
    std::optional<std::string> sha1;  // lower-case hex
    std::optional<std::uint64_t> size;
    bool executable = false;  // set the executable bits after the commit (POSIX)
};

struct DownloadOptions {
    int transfers = 16;  // parallel transfers; the VARNEL_DOWNLOAD_TRANSFERS setting overrides
    int retries = 4;     // extra tries of a transient failure (connection, 429, 5xx)
    // Back-off before the first retry, doubled for each one after it.
    std::chrono::milliseconds retryDelay{500};
    // Upper bound of one back-off, also of the wait a Retry-After answer asks for.
    std::chrono::milliseconds maxRetryDelay{15000};
    std::chrono::seconds connectTimeout{20};
    // A transfer slower than 1 KiB/s for this long counts as stalled (a transient failure).
    std::chrono::seconds stallTimeout{30};
};
DownloadOptions defaultDownloadOptions();

// Called with (files done, files in all); only goes up.
using DownloadProgress = std::function<void(std::size_t done, std::size_t total)>;

// Makes every item present and correct: files already there are verified (in parallel over
// the cores) and only those missing or wrong are fetched, in parallel. Each download is written
// under a temporary name, verified, then renamed into place. Throws ChecksumError when a
// download does not match its sha1 or size, DownloadError when one cannot be fetched.
void ensureFiles(const std::vector<DownloadItem>& items,
                 const DownloadOptions& options = defaultDownloadOptions(),
                 const DownloadProgress& progress = {});

// Fetches a small document (a manifest) into memory, with the same retries and mirror rewrite.
std::string fetchText(const std::string& url);
std::string fetchText(const std::string& url, const DownloadOptions& options);

// The VARNEL_UPSTREAM_MIRROR rewrite: "https://HOST/PATH" becomes "{mirror}/HOST/PATH"; without
// a mirror the URL is unchanged.
std::string mirrorUrl(std::string_view upstreamUrl);

// Lower-case hex SHA-1 of a file; throws when it cannot be read.
std::string sha1OfFile(const std::filesystem::path& path);

}  // namespace varnel::gamelib
