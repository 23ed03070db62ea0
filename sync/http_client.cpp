/*
 * Fetches https addresses with libcurl, either into memory or as a stream of pieces. One curl
 * handle is kept per client and reused; perform resets the per-transfer state, runs the transfer
 * and turns failures into exceptions, while static callbacks reach that state through the pointer
 * curl hands back. Process-wide default options sit behind a mutex, and a generation counter tells
 * each thread when its own client is out of date. A client carries the state of a single transfer,
 * so it must not be shared by threads at the same time.
 */
#include "sync/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

#include "common/launcher_values.h"

namespace varnel {

namespace {

// The most a body callback is ever handed at once; curl's own write size.
constexpr size_t PIECE_SIZE = 16384;
constexpr long MAX_REDIRECTS = 10;

std::mutex& defaultsMutex() {
    static std::mutex mutex;
    return mutex;
}
// Hands out a reference to the shared options, so the caller must hold defaultsMutex for as long
// as it uses it.
HttpOptions& defaults() {
    static HttpOptions options;
    return options;
}
// Bumped whenever the defaults change, so per-thread clients pick the new ones up.
std::atomic<unsigned> defaultsGeneration{0};

// curl_global_init has to run before the first handle is made. The initialiser of a static local
// runs once, even when several threads build their first client together.
void globalInit() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// Compares without regard to case, as header names require. The casts matter because tolower is
// undefined for negative char values.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                           text[end - 1] == '\n')) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

// Frees the list on every way out of perform, exceptions included. curl does not copy the list, so
// it has to outlive the transfer.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

// When a header occurs more than once, the last value wins.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
        if (sameText(key, name)) {
            found = value;
        }
    }
    return found;
}

HttpOptions defaultHttpOptions() {
    std::lock_guard lock(defaultsMutex());
    return defaults();
}

void setDefaultHttpOptions(const HttpOptions& options) {
    std::lock_guard lock(defaultsMutex());
    defaults() = options;
    ++defaultsGeneration;
}

// Escapes what may not stand in a URL and leaves valid escapes alone, so encoding twice changes
// nothing: "a b" becomes "a%20b" and stays so. Bytes from 0x7F up are escaped one by one, which
// turns the UTF-8 letter é into "%C3%A9". Characters with a meaning in URLs, such as "?" and "#",
// pass through.
std::string encodeUrl(std::string_view url) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    static constexpr std::string_view NEVER_ALLOWED = "\"<>\\^`{|}";
    std::string out;
    out.reserve(url.size());
    for (size_t i = 0; i < url.size(); ++i) {
        const auto byte = static_cast<unsigned char>(url[i]);
        bool escape =
            byte <= 0x20 || byte >= 0x7F || NEVER_ALLOWED.find(url[i]) != std::string_view::npos;
        // A "%" that starts no escape would be read as one by the server.
        if (url[i] == '%' && !(i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2]))) {
            escape = true;
        }
        if (escape) {
            // The high and low halves of the byte each pick a digit: 0x20 gives 2 and 0, so "%20".
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        } else {
            out += url[i];
        }
    }
    return out;
}

// Covers the three characters that encodeUrl would let through with their URL meaning. It has to
// be applied to a single name before the URL is put together: "a#1%20.jar" becomes
// "a%231%2520.jar", whose escapes encodeUrl then keeps.
std::string encodeEntryName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '#':
                out += "%23";
                break;
            case '?':
                out += "%3F";
                break;
            default:
                out += c;
        }
    }
    return out;
}

struct HttpClient::Impl {
    HttpOptions options;
    CURL* curl = nullptr;

    // Per transfer.
    long status = 0;
    std::optional<std::string> contentLength;
    std::vector<std::pair<std::string, std::string>> headers;
    bool headDelivered = false;
    std::function<void(long, const std::optional<std::string>&)> onHead;
    std::function<void(std::string_view)> onPiece;
    std::exception_ptr failure;
    // Stall watch: curl's own low-speed check averages over several seconds, so a body that
    // stops after a burst would run that much past the stall time; this one counts from the
    // last byte received.
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastReceived = 0;
    bool stalled = false;

    // curl calls this during the whole transfer, also while nothing arrives. A result other than 0
    // aborts the transfer, and stalled lets perform tell this abort from other errors. The time
    // runs from the start of perform, so waiting for the connection and for the first byte counts
    // as well.
    static int progressCallback(void* self, curl_off_t, curl_off_t received, curl_off_t,
                                curl_off_t) {
        auto* impl = static_cast<Impl*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (received != impl->lastReceived) {
            impl->lastReceived = received;
            impl->lastActivity = now;
            return 0;
        }
        if (now - impl->lastActivity >= impl->options.stallTimeout) {
            impl->stalled = true;
            return 1;
        }
        return 0;
    }

    // Receives one header line per call and must return its full length, or curl gives the
    // transfer up.
    static size_t headerCallback(char* data, size_t size, size_t count, void* self) {
        auto* impl = static_cast<Impl*>(self);
        const std::string_view line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new response begins (after a redirect or an interim answer): forget the last.
            impl->headers.clear();
            impl->contentLength.reset();
            const size_t space = line.find(' ');
            // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 on give
            // 200.
            impl->status = space == std::string_view::npos
                               ? 0
                               : std::atol(std::string(line.substr(space + 1, 3)).c_str());
            return line.size();
        }
        const size_t colon = line.find(':');
        // The blank line that ends a header block has no colon and is passed over.
        if (colon != std::string_view::npos) {
            std::string name = trim(line.substr(0, colon));
            std::string value = trim(line.substr(colon + 1));
            if (sameText(name, "Content-Length")) {
                impl->contentLength = value;
            }
            impl->headers.emplace_back(std::move(name), std::move(value));
        }
        return line.size();
    }

    // Streamed bodies go out in whole pieces of PIECE_SIZE bytes, only the last one shorter,
    // whatever sizes the network delivers: progress then moves in even steps.
    std::string pending;
    // Set for streamed transfers; get leaves it off because it just appends whatever arrives.
    bool coalesce = false;

    // With 10000 bytes pending and 10000 arriving, 6384 complete a piece, which goes out, and 3616
    // stay pending. What is left at the end of the transfer is sent by perform.
    void feed(std::string_view data) {
        if (!coalesce) {
            onPiece(data);
            return;
        }
        while (!data.empty()) {
            const size_t take = std::min(PIECE_SIZE - pending.size(), data.size());
            pending.append(data.substr(0, take));
            data.remove_prefix(take);
            if (pending.size() == PIECE_SIZE) {
                onPiece(pending);
                pending.clear();
            }
        }
    }

    // Runs at the first body bytes or, without a body, once the transfer is over, so the values
    // are those of the final response and not of a redirect.
    void deliverHead() {
        if (!headDelivered) {
            // Set before the call, so that a callback that throws is not called a second time.
            headDelivered = true;
            if (onHead) {
                onHead(status, contentLength);
            }
        }
    }

    static size_t writeCallback(char* data, size_t size, size_t count, void* self) {
        auto* impl = static_cast<Impl*>(self);
        const size_t total = size * count;
        // An exception must not unwind through curl's C frames: keep it, stop the transfer,
        // and rethrow once curl has returned.
        try {
            impl->deliverHead();
            impl->feed(std::string_view(data, total));
        } catch (...) {
            impl->failure = std::current_exception();
            // A count that differs from what was offered makes curl stop with a write error.
            return 0;
        }
        return total;
    }

    // Runs one transfer and leaves status and headers in the members for get to pick up. An HTTP
    // error status is not a failure here: a 404 returns normally, and the caller has to look at
    // the status.
    void perform(const std::string& url, const std::vector<std::string>& extraHeaders) {
        status = 0;
        contentLength.reset();
        headers.clear();
        headDelivered = false;
        failure = nullptr;
        lastActivity = std::chrono::steady_clock::now();
        lastReceived = 0;
        stalled = false;
        pending.clear();

        HeaderList list;
        bool ownAccept = false;
        for (const auto& header : extraHeaders) {
            list.list = curl_slist_append(list.list, header.c_str());
            // Seven is the length of "Accept:", so "accept: text/html" matches and
            // "Accept-Language: en" does not.
            ownAccept = ownAccept || sameText(std::string_view(header).substr(0, 7), "Accept:");
        }
        // Only the headers asked for: curl's default "Accept: */*" goes unless one was given.
        if (!ownAccept) {
            // A name with a colon and no value tells curl to leave that header out.
            list.list = curl_slist_append(list.list, "Accept:");
        }
        char errorBuffer[CURL_ERROR_SIZE] = {};
        const std::string encoded = encodeUrl(url);
        std::string caBundle = options.caBundle.empty() ? caBundlePath() : options.caBundle;

        curl_easy_setopt(curl, CURLOPT_URL, encoded.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::headerCallback);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::writeCallback);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::progressCallback);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        if (!caBundle.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        } else {
            // Back to the build's default store.
            curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
#ifdef _WIN32
            curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
        }

        const CURLcode code = curl_easy_perform(curl);
        // The handle lives on, but the list and the buffer are locals of this call, so their
        // pointers are taken out before anything can throw.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        // The order matters: a callback's exception and a stall both also show up as a curl error,
        // so the more exact cause is reported first.
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (stalled) {
            throw HttpError("no data received for " + std::to_string(options.stallTimeout.count()) +
                            " ms (" + encoded + ")");
        }
        if (code != CURLE_OK) {
            // The buffer holds details of this transfer; the general text serves when curl wrote
            // none.
            std::string message = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
            throw HttpError(message + " (" + encoded + ")");
        }
        long finalStatus = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &finalStatus);
        status = finalStatus;
        // A response without a body still has a head.
        try {
            deliverHead();
            // Sends the last, shorter piece. A failed transfer has thrown before this point, so
            // its incomplete remainder is not delivered.
            if (!pending.empty()) {
                onPiece(pending);
                pending.clear();
            }
        } catch (...) {
            // The callbacks can refer to the caller's locals, as the one from get does, so they
            // are dropped before the exception leaves.
            onHead = nullptr;
            onPiece = nullptr;
            throw;
        }
        onHead = nullptr;
        onPiece = nullptr;
    }
};

HttpClient::HttpClient(HttpOptions options) : impl_(new Impl) {
    globalInit();
    impl_->options = std::move(options);
    impl_->curl = curl_easy_init();
    if (impl_->curl == nullptr) {
        // The destructor does not run for an object whose constructor throws, so impl_ is freed by
        // hand.
        delete impl_;
        throw HttpError("cannot start the HTTP client");
    }
    CURL* curl = impl_->curl;
    const auto seconds = [](std::chrono::milliseconds ms) {
        // curl counts this limit in whole seconds and takes 0 as "no limit", so the value is
        // rounded up and kept at 1 or more: 1500 ms gives 2, 0 ms gives 1.
        return std::max<long>(1, static_cast<long>((ms.count() + 999) / 1000));
    };
    // Keeps curl from using signals for timeouts, which is needed when clients run on several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Despite its name this must be 0: otherwise curl does not call progressCallback and the stall
    // watch is dead.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are held to the same rule, so an https address that leads on to plain http ends in
    // an error.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // Stops curl from folding "/../" and "/./" in the path, so the server gets the path as it was
    // built.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(PIECE_SIZE));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(impl_->options.connectTimeout.count()));
    // A transfer that moves less than a byte a second for the whole stall time has stalled.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds(impl_->options.stallTimeout));
}

HttpClient::~HttpClient() {
    // The handle holds pointers into impl_, so it is closed first.
    curl_easy_cleanup(impl_->curl);
    delete impl_;
}

// Collects the whole body in memory, so it suits small answers; getStreamed is for large ones.
HttpResponse HttpClient::get(const std::string& url, const std::vector<std::string>& headers) {
    HttpResponse response;
    impl_->onHead = nullptr;
    impl_->coalesce = false;
    impl_->onPiece = [&response](std::string_view piece) { response.body.append(piece); };
    impl_->perform(url, headers);
    response.status = impl_->status;
    // Moved out rather than copied; perform clears the member before the next transfer.
    response.headers = std::move(impl_->headers);
    return response;
}

// Both callbacks run on the calling thread, and an exception from either stops the transfer and
// comes out of this call. A piece points into a buffer that is reused, so it must be used or
// copied before onPiece returns.
void HttpClient::getStreamed(
    const std::string& url,
    const std::function<void(long status, const std::optional<std::string>& contentLength)>& onHead,
    const std::function<void(std::string_view piece)>& onPiece) {
    impl_->onHead = onHead;
    impl_->onPiece = onPiece;
    impl_->coalesce = true;
    impl_->perform(url, {});
}

// Keeps one client per thread, which lets later requests reuse its connections. The reference
// stays good until the thread ends or asks again after the defaults have changed.
HttpClient& threadHttpClient() {
    thread_local std::unique_ptr<HttpClient> client;
    thread_local unsigned generation = 0;
    // Read before the options are copied: a change in between gives the new options an old number,
    // which merely causes one more rebuild. The other way round, a change could be missed.
    const unsigned current = defaultsGeneration.load();
    if (!client || generation != current) {
        client = std::make_unique<HttpClient>(defaultHttpOptions());
        generation = current;
    }
    return *client;
}

}  // namespace varnel
