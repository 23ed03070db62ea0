#include "gamelib/download/downloader.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "common/launcher_values.h"
#include "gamelib/download/transfer_engine.h"

namespace fs = std::filesystem;

namespace varnel::gamelib {

namespace {

constexpr int MAX_TRANSFERS = 256;

// Progress for a bar: counts only go up, and calls come at most every 50 ms, except the last.
class ProgressReporter {
  public:
    ProgressReporter(const DownloadProgress& progress, std::size_t total)
        : progress_(progress), total_(total) {}

    void report(std::size_t done) {
        if (!progress_ || (reported_ && done <= last_)) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (reported_ && done < total_ && now - lastTime_ < std::chrono::milliseconds(50)) {
            return;
        }
        reported_ = true;
        last_ = done;
        lastTime_ = now;
        progress_(done, total_);
    }

  private:
    const DownloadProgress& progress_;
    std::size_t total_;
    bool reported_ = false;
    std::size_t last_ = 0;
    std::chrono::steady_clock::time_point lastTime_{};
};

bool fileIsGood(const DownloadItem& item) {
    std::error_code ec;
    if (!fs::is_regular_file(item.target, ec)) {
        return false;
    }
    if (item.size) {
        const auto size = fs::file_size(item.target, ec);
        if (ec || size != *item.size) {
            return false;
        }
    }
    if (item.sha1) {
        try {
            if (sha1OfFile(item.target) != *item.sha1) {
                return false;
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    if (item.executable) {
        // A crash between the rename and the mode change leaves a file that is right but
        // cannot be run; fixing the mode is cheaper than fetching it again.
        fs::permissions(item.target, fs::perms(0755), fs::perm_options::replace, ec);
    }
    return true;
}

// Checks every item already on disk, on all cores; the calling thread takes part and reports
// progress between its own items. Returns, per item, whether it must be fetched.
std::vector<char> checkPresent(const std::vector<const DownloadItem*>& items,
                               ProgressReporter& reporter) {
    std::vector<char> missing(items.size(), 0);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> good{0};
    auto work = [&](bool reports) {
        for (std::size_t i = next++; i < items.size(); i = next++) {
            if (fileIsGood(*items[i])) {
                ++good;
            } else {
                missing[i] = 1;
            }
            if (reports) {
                reporter.report(good.load());
            }
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The calling thread works too; an empty list needs no helper at all.
    const std::size_t helpers = items.empty() ? 0 : std::min<std::size_t>(cores, items.size()) - 1;
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
        pool.emplace_back([&] { work(false); });
    }
    work(true);
    pool.clear();  // joins
    reporter.report(good.load());
    return missing;
}

}  // namespace

DownloadOptions defaultDownloadOptions() {
    DownloadOptions options;
    std::string text;
    if (readEnvironment("VARNEL_DOWNLOAD_TRANSFERS", text)) {
        int value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size() && value >= 1) {
            options.transfers = std::min(value, MAX_TRANSFERS);
        }
    }
    return options;
}

void ensureFiles(const std::vector<DownloadItem>& items, const DownloadOptions& options,
                 const DownloadProgress& progress) {
    // One entry per target: the same file listed twice is checked and fetched once.
    std::vector<const DownloadItem*> unique;
    std::map<fs::path, std::size_t> byTarget;
    for (const DownloadItem& item : items) {
        if (item.target.filename().empty()) {
            throw DownloadError("no file name to save " + item.url + " under");
        }
        const fs::path key = item.target.lexically_normal();
        const auto [it, inserted] = byTarget.emplace(key, unique.size());
        if (inserted) {
            unique.push_back(&item);
            continue;
        }
        const DownloadItem*& kept = unique[it->second];
        if (item.sha1 && kept->sha1 && *item.sha1 != *kept->sha1) {
            throw DownloadError("two different files are meant for " + pathToUtf8(item.target) +
                                " (" + *kept->sha1 + ", " + *item.sha1 + ")");
        }
        // The entry that can be verified wins.
        if (!kept->sha1 && item.sha1) {
            kept = &item;
        }
    }

    ProgressReporter reporter(progress, unique.size());
    reporter.report(0);
    const std::vector<char> missing = checkPresent(unique, reporter);

    std::vector<FetchJob> jobs;
    std::set<fs::path> folders;
    std::size_t good = 0;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        const DownloadItem& item = *unique[i];
        if (!missing[i]) {
            ++good;
            continue;
        }
        jobs.push_back(FetchJob{mirrorUrl(item.url), item.target, item.sha1, item.size,
                                item.executable, nullptr});
        folders.insert(item.target.parent_path());
    }
    // Leftovers of an interrupted earlier run; our own temporary names are fresh each time,
    // so this is only about disk space.
    for (const fs::path& folder : folders) {
        removeTemporaryLeftovers(folder.empty() ? fs::path(".") : folder);
    }
    std::size_t done = good;
    runTransfers(jobs, options, [&] { reporter.report(++done); });
    reporter.report(unique.size());
}

std::string fetchText(const std::string& url) {
    return fetchText(url, defaultDownloadOptions());
}

std::string fetchText(const std::string& url, const DownloadOptions& options) {
    std::string body;
    std::vector<FetchJob> jobs{
        FetchJob{mirrorUrl(url), {}, std::nullopt, std::nullopt, false, &body}};
    runTransfers(jobs, options, [] {});
    return body;
}

}  // namespace varnel::gamelib
