/*
 * Fetches a batch of HTTPS bodies in parallel on the calling thread with libcurl's multi
 * interface, while a small pool of threads saves the smaller files. runTransfers creates a
 * Session, which owns the curl handles, and a Run, whose loop starts queued jobs, drives curl, and
 * collects finished transfers and finished writes. Curl's callbacks store a body in the job's
 * Transfer, hashing it when it is bound for a file. Afterwards the result is committed, queued
 * again with a back-off, or thrown as an error. The loop and the writers exchange work through
 * WriterPool's two queues, under its mutex.
 */
#include "gamelib/download/transfer_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <curl/curl.h>

#include "common/files.h"
#include "common/launcher_values.h"
#include "gamelib/download/sha1.h"
#include "gamelib/download/tls_trust.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace varnel::gamelib {

namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A multi handle and its easy handles for one call. Ending with the call closes its
// connections, so nothing stays open to a server between installs.
struct Session {
    CURLM* multi = nullptr;
    // Configured handles that are not attached to the multi handle; start() takes from here and
    // detach() gives back.
    std::vector<CURL*> idle;
    std::string caBundle;

    explicit Session(std::string bundle) : multi(curl_multi_init()), caBundle(std::move(bundle)) {
        if (multi == nullptr) {
            throw DownloadError("cannot start the download engine");
        }
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    }
    ~Session() {
        for (CURL* easy : idle) {
            curl_easy_cleanup(easy);
        }
        curl_multi_cleanup(multi);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// One job's state across its tries. Curl keeps raw pointers to this object and its errorText while
// a transfer runs, so it must not move in memory; Run holds each one by unique_ptr for that
// reason.
struct Transfer {
    const FetchJob* job = nullptr;
    // The failure count and notBefore outlive an attempt; resetAttempt() leaves them alone.
    int failures = 0;
    SteadyClock::time_point notBefore{};

    // State of the current attempt.
    CURL* easy = nullptr;
    // Empty unless there is a temporary file that discardTemp() has to remove.
    fs::path temp;
    std::ofstream out;
    Sha1 sha1;
    std::uint64_t bytes = 0;
    bool tooBig = false;
    std::string writeError;
    std::optional<long> retryAfterSeconds;
    // The whole body of a memory job, or the start of a file's body until it outgrows SMALL_BODY.
    std::string memoryBody;
    char errorText[CURL_ERROR_SIZE] = {};

    void openTemp() {
        fs::create_directories(job->target.parent_path());
        temp = temporaryPathFor(job->target);
        out.open(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            temp.clear();
            throw std::runtime_error("cannot create a file beside " + pathToUtf8(job->target));
        }
    }

    void discardTemp() {
        // Closed first, because Windows does not remove a file that is open for writing.
        if (out.is_open()) {
            out.close();
        }
        if (!temp.empty()) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            temp.clear();
        }
    }

    void resetAttempt() {
        discardTemp();
        // Called only to reset the hash; the digest of the abandoned attempt is dropped.
        sha1.finish();
        bytes = 0;
        tooBig = false;
        writeError.clear();
        retryAfterSeconds.reset();
        memoryBody.clear();
        errorText[0] = '\0';
    }
};

// Bodies up to this size are kept in memory and written out by the writer threads, so the
// transfer loop is not held up creating and renaming thousands of small files.
constexpr std::size_t SMALL_BODY = 1 << 20;

// Writes verified small bodies to their targets (temporary name, then rename) off the
// transfer loop's thread, and wakes the loop when one is done.
class WriterPool {
  public:
    struct Task {
        // Points into the vector given to runTransfers, which outlives the pool.
        const FetchJob* job;
        std::string body;
    };
    struct Result {
        const FetchJob* job;
        std::exception_ptr error;
    };

    WriterPool(CURLM* multi, unsigned threads) : multi_(multi) {
        for (unsigned i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }
    ~WriterPool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            // After a complete run the queue is already empty; after an exception the writes not
            // yet begun are dropped and their targets stay as they were.
            tasks_.clear();
        }
        wake_.notify_all();
        threads_.clear();  // joins; a write in progress finishes whole
    }
    WriterPool(const WriterPool&) = delete;
    WriterPool& operator=(const WriterPool&) = delete;

    void submit(Task task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }
    std::vector<Result> takeResults() {
        std::lock_guard lock(mutex_);
        std::vector<Result> results;
        // Swapping keeps the lock short, so the writers are not held up while the loop goes
        // through the results.
        results.swap(results_);
        return results;
    }

    // Writes body as the target file: under a temporary name beside it, then renamed.
    static void writeTarget(const FetchJob& job, const std::string& body) {
        fs::create_directories(job.target.parent_path());
        const fs::path temp = temporaryPathFor(job.target);
        try {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(body.data(), static_cast<std::streamsize>(body.size()));
            out.close();
            // Tested after close(), so one check covers a failed open, a failed write and a failed
            // final flush.
            if (!out) {
                throw DownloadError(job.url + ": cannot write " + pathToUtf8(temp));
            }
            fs::rename(temp, job.target);
        } catch (...) {
            // The stream was closed when the try block unwound, so the partial file can be removed
            // here.
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw;
        }
    }

  private:
    void work() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                // Stopping wins over queued work. The lock is released before the file is written,
                // so several threads can write at once.
                if (stop_) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            Result result{task.job, nullptr};
            try {
                writeTarget(*task.job, task.body);
                if (task.job->executable) {
                    fs::permissions(task.job->target, fs::perms(0755), fs::perm_options::replace);
                }
            } catch (const DownloadError&) {
                // Already names the URL, so it passes unchanged; other exceptions are wrapped,
                // because callers of runTransfers expect a DownloadError.
                result.error = std::current_exception();
            } catch (const std::exception& e) {
                result.error = std::make_exception_ptr(
                    DownloadError(task.job->url + ": cannot save " + pathToUtf8(task.job->target) +
                                  ": " + e.what()));
            }
            {
                std::lock_guard lock(mutex_);
                results_.push_back(std::move(result));
            }
            // Ends the curl_multi_poll in execute() early; without it a finished write could go
            // unnoticed until the poll times out. The result is queued first, so the woken loop
            // finds it.
            curl_multi_wakeup(multi_);
        }
    }

    CURLM* multi_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::vector<Result> results_;
    bool stop_ = false;
    // Declared last, so the mutex, the queues and stop_ exist before a thread starts using them.
    std::vector<std::jthread> threads_;
};

long responseCode(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool isSuccess(long status) {
    return status >= 200 && status < 300;
}

// Curl's write callback. Returning less than length makes curl end the transfer with
// CURLE_WRITE_ERROR, and finish() then reads tooBig and writeError to learn why. Exceptions are
// turned into writeError because they must not pass through curl's C code.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // The body of an error answer is of no use and must not end up in the file.
    if (!isSuccess(responseCode(t->easy))) {
        return length;
    }
    try {
        if (t->job->target.empty()) {
            t->memoryBody.append(data, length);
        } else {
            // Hashed before the choice between memory and file, so both paths end with the same
            // digest.
            t->sha1.update(data, length);
            // With 1,000,000 bytes held, a chunk of 16,384 still fits the 1,048,576 limit; with
            // 1,040,000 held it does not, and the file is opened. From then on each chunk goes to
            // the file.
            if (!t->out.is_open() && t->memoryBody.size() + length <= SMALL_BODY) {
                t->memoryBody.append(data, length);
            } else {
                if (!t->out.is_open()) {
                    t->openTemp();
                    // The buffered start must go out before the current chunk. If this write
                    // fails, the stream stays failed and the check below reports it.
                    t->out.write(t->memoryBody.data(),
                                 static_cast<std::streamsize>(t->memoryBody.size()));
                    t->memoryBody.clear();
                    t->memoryBody.shrink_to_fit();
                }
                t->out.write(data, static_cast<std::streamsize>(length));
                if (!t->out) {
                    t->writeError = "cannot write " + pathToUtf8(t->temp);
                    return 0;
                }
            }
        }
        t->bytes += length;
        // A body longer than announced is already wrong; stop before it fills the disk.
        if (t->job->size && t->bytes > *t->job->size) {
            t->tooBig = true;
            return 0;
        }
    } catch (const std::exception& e) {
        t->writeError = e.what();
        return 0;
    }
    return length;
}

// Header names may arrive in any case, and HTTP/2 sends them in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(text[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

// Curl calls this once per header line, the status line included. The data has no terminating
// null, hence the string_view.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect): only the last one's headers count.
        t->retryAfterSeconds.reset();
    } else if (startsWithNoCase(line, "retry-after:")) {
        std::string_view value = line.substr(std::strlen("retry-after:"));
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        long seconds = 0;
        std::size_t digits = 0;
        // Nine digits at most keeps the value within a 32-bit long, as on Windows. "Retry-After:
        // 120" gives 120; a date starts with a letter and gives no digits.
        while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9' &&
               digits < 9) {
            seconds = seconds * 10 + (value[digits] - '0');
            ++digits;
        }
        // The HTTP-date form is left to the ordinary back-off.
        if (digits > 0) {
            t->retryAfterSeconds = seconds;
        }
    }
    return size * count;
}

// Failures that another try may cure. The timeout code covers both a slow connect and a stalled
// transfer; a certificate that fails verification is not listed, so it ends the run at once.
bool isTransient(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_SSL_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

// Sets the options that are the same for every transfer. Handles are reused without a reset, so
// these stay in force, and start() sets only what belongs to one job.
CURL* makeEasy(const std::string& caBundle) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        throw DownloadError("cannot start a transfer");
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    // Applies to the first request, and the next line to redirects: one that leads to plain HTTP
    // fails without a retry.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    applyTrustStore(easy, caBundle);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps curl from using signals for its timeouts, which would be a hazard in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Wait for the first connection to show whether it multiplexes rather than opening a
    // second one at once; over HTTP/1.1 the next transfers open their own.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    const std::string agent = "Varnel-Launcher/" + std::string(VERSION);
    // Curl copies the string, so the local may go out of scope.
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    return easy;
}

// One call's worth of transfers over a leased session. The destructor aborts whatever is still
// running, so an exception anywhere leaves no transfer attached and no temporary file behind.
class Run {
  public:
    Run(Session& session, const DownloadOptions& options)
        : session_(session),
          options_(options),
          transfers_(static_cast<std::size_t>(std::max(1, options.transfers))),
          writers_(session.multi, std::clamp(std::thread::hardware_concurrency(), 4u, 8u)) {
        curl_multi_setopt(session_.multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                          static_cast<long>(transfers_));
    }
    ~Run() {
        for (auto& t : all_) {
            if (t->easy != nullptr) {
                detach(*t);
            }
            t->discardTemp();
        }
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void execute(const std::vector<FetchJob>& jobs, const std::function<void()>& onDone) {
        for (const FetchJob& job : jobs) {
            auto t = std::make_unique<Transfer>();
            t->job = &job;
            ready_.push_back(t.get());
            all_.push_back(std::move(t));
        }
        std::size_t done = 0;
        // An unfinished job is in one place at a time: ready_, waiting_, attached to the multi
        // handle, or with the writers. It counts as done only when its file or memory body is in
        // place, so the loop also waits for pending writes.
        while (done < jobs.size()) {
            const auto now = SteadyClock::now();
            for (auto it = waiting_.begin(); it != waiting_.end();) {
                if ((*it)->notBefore <= now) {
                    ready_.push_back(*it);
                    it = waiting_.erase(it);
                } else {
                    ++it;
                }
            }
            while (active_ < transfers_ && !ready_.empty()) {
                start(*ready_.front());
                ready_.pop_front();
            }
            int running = 0;
            const CURLMcode mc = curl_multi_perform(session_.multi, &running);
            if (mc != CURLM_OK) {
                throw DownloadError(std::string("download engine failed: ") +
                                    curl_multi_strerror(mc));
            }
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(session_.multi, &left)) {
                if (msg->msg != CURLMSG_DONE) {
                    continue;
                }
                Transfer* t = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
                // The result is passed by value and msg is not used again, because finish()
                // removes the handle and that invalidates msg. False means the job will be retried
                // or has gone to a writer, whose result is counted below.
                if (finish(*t, msg->data.result)) {
                    ++done;
                    onDone();
                }
            }
            for (const WriterPool::Result& result : writers_.takeResults()) {
                if (result.error) {
                    // Brings a writer's failure onto the calling thread, where it ends the run.
                    std::rethrow_exception(result.error);
                }
                ++done;
                onDone();
            }
            if (done < jobs.size()) {
                // Sleeps until a socket is active, a writer calls curl_multi_wakeup, or the next
                // retry is due.
                curl_multi_poll(session_.multi, nullptr, 0, pollTimeoutMs(), nullptr);
            }
        }
    }

  private:
    int pollTimeoutMs() const {
        // A transfer that just finished may have freed a slot, so the next job starts without a
        // wait.
        if (!ready_.empty() && active_ < transfers_) {
            return 0;
        }
        auto wait = std::chrono::milliseconds(1000);
        const auto now = SteadyClock::now();
        for (const Transfer* t : waiting_) {
            const auto until =
                std::chrono::duration_cast<std::chrono::milliseconds>(t->notBefore - now);
            wait = std::min(wait, std::max(until, std::chrono::milliseconds(0)));
        }
        // The cast above drops fractions of a millisecond; the extra one keeps the loop from
        // waking just before a retry is due. With 249.6 ms left, 249 + 1 gives 250.
        return static_cast<int>(wait.count()) + (waiting_.empty() ? 0 : 1);
    }

    void start(Transfer& t) {
        t.resetAttempt();
        if (!session_.idle.empty()) {
            t.easy = session_.idle.back();
            session_.idle.pop_back();
        } else {
            t.easy = makeEasy(session_.caBundle);
        }
        CURL* easy = t.easy;
        curl_easy_setopt(easy, CURLOPT_URL, t.job->url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
        curl_easy_setopt(
            easy, CURLOPT_CONNECTTIMEOUT,
            static_cast<long>(std::max<long long>(1, options_.connectTimeout.count())));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1024L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max<long long>(1, options_.stallTimeout.count())));
        const CURLMcode mc = curl_multi_add_handle(session_.multi, easy);
        if (mc != CURLM_OK) {
            // The handle was never attached, so it goes back by hand; with easy null, ~Run will
            // not detach it and active_ stays right.
            session_.idle.push_back(easy);
            t.easy = nullptr;
            throw DownloadError(std::string("cannot start a transfer: ") + curl_multi_strerror(mc));
        }
        ++active_;
    }

    void detach(Transfer& t) {
        curl_multi_remove_handle(session_.multi, t.easy);
        // The idle handle can outlive the Transfer that holds the error buffer, so it must not
        // keep pointing there.
        curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, nullptr);
        session_.idle.push_back(t.easy);
        t.easy = nullptr;
        --active_;
    }

    // Returns true when the job is complete, false when it was put back for a retry; throws
    // when it failed for good.
    bool finish(Transfer& t, CURLcode code) {
        // Status and error text are read before detach(), which gives the handle away and clears
        // t.easy.
        const long status = responseCode(t.easy);
        std::string detail = t.errorText;
        detach(t);
        // Closing flushes the file, so a late write error shows in the stream state that commit()
        // tests, and the file can then be renamed or removed on Windows too.
        if (t.out.is_open()) {
            t.out.close();
        }
        const FetchJob& job = *t.job;
        if (code == CURLE_WRITE_ERROR && t.tooBig) {
            keepBadFile(t, "more than " + std::to_string(*job.size) + " bytes, expected " +
                               std::to_string(*job.size));
        }
        // A local fault such as a full disk is not retried; ~Run removes the temporary file.
        if (code == CURLE_WRITE_ERROR && !t.writeError.empty()) {
            throw DownloadError(job.url + ": " + t.writeError);
        }
        if (code == CURLE_OK && isSuccess(status)) {
            return commit(t);
        }
        if (code == CURLE_OK) {
            t.discardTemp();
            const std::string what = job.url + ": HTTP " + std::to_string(status);
            // A 503 is tried again, while a 404 ends the whole run.
            if (status == 429 || status >= 500) {
                return retryLater(t, what);
            }
            throw DownloadError(what);
        }
        t.discardTemp();
        std::string what = job.url + ": " + curl_easy_strerror(code);
        if (!detail.empty()) {
            what += " (" + detail + ")";
        }
        if (isTransient(code)) {
            return retryLater(t, what);
        }
        throw DownloadError(what);
    }

    bool retryLater(Transfer& t, const std::string& what) {
        ++t.failures;
        // With the default of 4 retries, the fifth failure throws and reports 5 tries.
        if (t.failures > options_.retries) {
            throw DownloadError(what + ", " + std::to_string(t.failures) + " tries");
        }
        // By default 500, 1000, 2000, then 4000 ms. Capping the shift at 20 bounds the factor when
        // many retries are configured.
        auto delay = options_.retryDelay * (1LL << std::min(t.failures - 1, 20));
        if (t.retryAfterSeconds) {
            delay = std::max<std::chrono::milliseconds>(delay,
                                                        std::chrono::seconds(*t.retryAfterSeconds));
        }
        // Applied last, so it also limits the server's wish: a Retry-After of 10 s is kept, one of
        // 120 s becomes 15 s by default.
        delay = std::min<std::chrono::milliseconds>(delay, options_.maxRetryDelay);
        t.notBefore = SteadyClock::now() + delay;
        // The transfer is already detached, so its slot serves other jobs during the wait.
        waiting_.push_back(&t);
        return false;
    }

    // The bad download is kept under the target's own name for the caller to inspect or
    // delete; the next call will not accept it, so it gets replaced then.
    [[noreturn]] void keepBadFile(Transfer& t, const std::string& why) {
        const FetchJob& job = *t.job;
        fs::path kept = job.target;
        if (!t.temp.empty()) {
            if (t.out.is_open()) {
                t.out.close();
            }
            std::error_code ec;
            fs::rename(t.temp, job.target, ec);
            if (ec) {
                // The file could not be moved, so the exception names the temporary file instead.
                kept = t.temp;
            }
            // Without this, ~Run would delete the very file that is being kept.
            t.temp.clear();
        } else {
            try {
                // A small body was never on disk, so it is written now. If that fails a
                // DownloadError is thrown, as ChecksumError promises a file at its path.
                WriterPool::writeTarget(job, t.memoryBody);
            } catch (const std::exception& e) {
                throw DownloadError(job.url + ": " + why + "; cannot keep it: " + e.what());
            }
        }
        throw ChecksumError(job.url + ": " + why, kept);
    }

    // Returns true when the file is in place, false when a writer thread finishes the job.
    bool commit(Transfer& t) {
        const FetchJob& job = *t.job;
        if (job.target.empty()) {
            *job.memory = std::move(t.memoryBody);
            return true;
        }
        if (job.size && t.bytes != *job.size) {
            keepBadFile(t,
                        std::to_string(t.bytes) + " bytes, expected " + std::to_string(*job.size));
        }
        const std::string digest = t.sha1.finish();
        // An exact comparison, so the expected value must be lower-case hex like the digest.
        if (job.sha1 && digest != *job.sha1) {
            keepBadFile(t, "sha1 " + digest + ", expected " + *job.sha1);
        }
        // No file was opened, so the whole body is in memory; an empty body comes this way too and
        // gives an empty file.
        if (!t.out.is_open() && t.temp.empty()) {
            writers_.submit({&job, std::move(t.memoryBody)});
            return false;
        }
        // The stream was closed when the transfer ended; a failed close shows here.
        if (!t.out) {
            throw DownloadError(job.url + ": cannot write " + pathToUtf8(t.temp));
        }
        std::error_code ec;
        fs::rename(t.temp, job.target, ec);
        if (ec) {
            // temp stays set on this path, so ~Run still removes the file.
            throw DownloadError(job.url + ": cannot write " + pathToUtf8(job.target) + ": " +
                                ec.message());
        }
        t.temp.clear();
        if (job.executable) {
            fs::permissions(job.target, fs::perms(0755), fs::perm_options::replace, ec);
            if (ec) {
                throw DownloadError("cannot make " + pathToUtf8(job.target) +
                                    " executable: " + ec.message());
            }
        }
        return true;
    }

    Session& session_;
    const DownloadOptions& options_;
    std::size_t transfers_;
    // Handles attached to the multi handle: raised in start(), lowered in detach().
    std::size_t active_ = 0;
    // Owns each Transfer until the run ends; ready_ and waiting_ only borrow them.
    std::vector<std::unique_ptr<Transfer>> all_;
    std::deque<Transfer*> ready_;
    std::vector<Transfer*> waiting_;
    WriterPool writers_;  // last: stopped before the transfers above are torn down
};

}  // namespace

void runTransfers(const std::vector<FetchJob>& jobs, const DownloadOptions& options,
                  const std::function<void()>& onDone) {
    if (jobs.empty()) {
        return;
    }
    initCurlOnce();
    Session session(caBundlePath());
    // Declared after session so that it is destroyed first: ~Run returns its handles to
    // session.idle, and its writers may call curl_multi_wakeup until they are joined.
    Run run(session, options);
    run.execute(jobs, onDone);
}

}  // namespace varnel::gamelib
