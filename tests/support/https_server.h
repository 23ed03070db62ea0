#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnel::test {

// One request as the server saw it.
struct RecordedRequest {
    std::string method;
    std::string rawPath;  // the request target as sent, before any decoding: "//mods/a%20b"
    std::string path;     // rawPath up to its query, percent-decoded (no slash merging)
    std::vector<std::pair<std::string, std::string>> headers;
    int connection = 0;  // which TLS connection carried it (1, 2, ... in accept order)

    std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

// How to answer one request, with switches for the failures tests need.
struct Reply {
    Reply() = default;
    Reply(int status, std::string body) : status(status), body(std::move(body)) {}

    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    bool gzip = false;            // send the body gzip-encoded, with Content-Encoding: gzip
    bool chunked = false;         // no Content-Length, chunked transfer
    std::optional<size_t> cutAt;  // announce the whole length, send this many bytes, then close
    bool drop = false;            // close the connection without answering
    std::chrono::milliseconds delay{0};  // wait before answering
    std::chrono::milliseconds stall{0};  // send the headers and part of the body, then go silent
    std::string redirect;                // answer 302 with this Location

    static Reply json(std::string body, int status = 200);
    static Reply text(std::string body, int status = 200);
    static Reply bytes(std::string body, int status = 200);  // application/octet-stream
};

// The trust material of the test servers: a CA and, signed by it, a certificate for 127.0.0.1
// and localhost. Made once per test process; files live in a temporary folder.
struct TestPki {
    std::filesystem::path caFile;    // PEM of the CA: point VARNEL_CA_BUNDLE here
    std::filesystem::path certFile;  // server certificate (PEM)
    std::filesystem::path keyFile;   // server key (PEM)
};
const TestPki& testPki();
// A second, unrelated CA with its own server certificate, for "untrusted certificate" tests.
const TestPki& untrustedPki();

// An in-process HTTPS server on 127.0.0.1 and an ephemeral port, ready when the constructor
// returns, stopped and joined in the destructor.
class HttpsServer {
  public:
    explicit HttpsServer(const TestPki& pki = testPki());
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const;
    std::string baseUrl() const;  // "https://127.0.0.1:PORT/"

    // Answers requests whose raw path equals rawPath exactly.
    void route(const std::string& rawPath, Reply reply);
    // Asked first for every request; nullopt falls through to the routes and the folder.
    void handler(std::function<std::optional<Reply>(const RecordedRequest&)> handler);
    // Serves a folder the way the distribution server does: runs of slashes in the decoded path
    // count as one; a file answers with its bytes; a folder answers with a JSON listing
    // [{"name", "is_dir", "mod_time"}] (folder names end in "/", mod_time is the file's time
    // in UTC with six fraction digits). Anything else is 404.
    void serveFolder(const std::filesystem::path& root);
    // Added before every answer (latency of a far server).
    void setDelay(std::chrono::milliseconds delay);

    std::vector<RecordedRequest> requests() const;
    void clearRequests();
    // TLS connections accepted so far.
    int connections() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varnel::test
