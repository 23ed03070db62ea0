#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel {

// A request that did not complete: no connection, a failed certificate check, a time-out, a
// body that broke off, a redirect to something other than HTTPS. A status code is no error.
class HttpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    long status = 0;
    std::string body;  // decoded: any content encoding is already removed
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response

    // The last value of a header, compared case-insensitively; nullopt when absent.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpOptions {
    std::chrono::milliseconds connectTimeout{20'000};
    // A transfer that receives no byte for this long fails.
    std::chrono::milliseconds stallTimeout{60'000};
    // PEM bundle replacing the trust store; empty means the VARNEL_CA_BUNDLE setting, or the
    // system's store when that is empty too.
    std::string caBundle;
};

// The options new clients start with; tests shorten the time-outs here.
HttpOptions defaultHttpOptions();
void setDefaultHttpOptions(const HttpOptions& options);

// Percent-encodes, as UTF-8 bytes, every character that may not stand in a URL (space,
// control characters, non-ASCII, and the few ASCII characters RFC 3986 never allows). Nothing
// else is changed: no slashes merged, no dot segments removed, existing escapes kept.
std::string encodeUrl(std::string_view url);

// Escapes the characters that would change which resource a URL names when a file name is
// put into one: "%" (an escape of its own), "#" (a fragment) and "?" (a query). Everything else
// is left to encodeUrl, so names read as they stand.
std::string encodeEntryName(std::string_view name);

// One HTTPS client that keeps its connection alive between requests. Not thread-safe: use
// one per thread (threadHttpClient).
class HttpClient {
  public:
    explicit HttpClient(HttpOptions options = defaultHttpOptions());
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET with extra request headers ("Name: value"); redirects followed (HTTPS only), the
    // body decoded. Throws HttpError when the request does not complete.
    HttpResponse get(const std::string& url, const std::vector<std::string>& headers = {});

    // Streamed GET. onHead runs once with the final status and the Content-Length text (nullopt
    // when absent) before any of the body; onPiece then runs for each piece of the decoded body,
    // in order: pieces of exactly 16384 bytes, only the last one shorter. Either callback may
    // throw: the transfer stops and the exception reaches the caller. Throws HttpError when the
    // request does not complete.
    void getStreamed(
        const std::string& url,
        const std::function<void(long status, const std::optional<std::string>& contentLength)>&
            onHead,
        const std::function<void(std::string_view piece)>& onPiece);

  private:
    struct Impl;
    Impl* impl_;
};

// The calling thread's client, made on first use with defaultHttpOptions().
HttpClient& threadHttpClient();

}  // namespace varnel
