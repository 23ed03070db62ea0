/*
 * Answers a test client's requests with scripted replies and can misbehave on demand: late,
 * stalled, cut short or dropped. httplib's worker threads hand parsed requests to Impl::answer(),
 * which records the request, lets choose() pick a Reply, waits out the delays and turns the
 * Reply's switches into an httplib response. Test threads change and read the same state through
 * the public methods, so one mutex guards it. Shutdown depends on its order: wake waiting answers,
 * stop the server, end live connections, then join the thread.
 */
#include "tests/support/https_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "common/files.h"
#include "tools/distribution_server/site.h"

namespace varnel::test {

namespace fs = std::filesystem;

namespace {

// Header names compare without regard to case. The size check must come first, because std::equal
// takes no end for b; the casts keep bytes above 127 from reaching tolower as negative values,
// which is undefined.
bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns -1 for a character that is not a hex digit; percentDecode relies on that to leave
// malformed escapes alone.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Works in one pass, so decoded bytes are not decoded again: "%41" gives 4 * 16 + 1 = 65, "A",
// while "%2541" gives "%41". An incomplete or non-hex escape such as "%2" or "%zz" is copied as it
// stands, and "+" stays a plus.
std::string percentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string gzipBytes(const std::string& data) {
    z_stream stream{};
    // Window bits of 15 + 16 ask zlib for a gzip header and trailer instead of the zlib wrapper,
    // to match the Content-Encoding that answer() sends.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // Sized for the worst case up front, so a single deflate call with Z_FINISH can complete; any
    // result other than Z_STREAM_END is therefore an error. The surplus is trimmed at the end.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    out.resize(stream.total_out);
    return out;
}

}  // namespace

// When a header was sent more than once, the last recorded value wins; nullopt means it was
// absent, which differs from an empty value.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
        if (sameText(key, name)) {
            found = value;
        }
    }
    return found;
}

Reply Reply::json(std::string body, int status) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = "application/json";
    return reply;
}

Reply Reply::bytes(std::string body, int status) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

Reply Reply::text(std::string body, int status) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = "text/html; charset=utf-8";
    return reply;
}

struct HttpsServer::Impl {
    httplib::SSLServer server;
    std::thread thread;
    int port = 0;

    // Guards the members below it. port is outside its reach: it is set before the listening
    // thread starts and only read afterwards. The mutex is not recursive, so pause() and the hook
    // must run without it held.
    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    std::map<std::string, Reply> routes;
    std::function<std::optional<Reply>(const RecordedRequest&)> hook;
    std::optional<fs::path> folder;
    std::chrono::milliseconds delay{0};
    std::vector<RecordedRequest> requests;
    // Peer "address:port" to connection number. clearRequests() leaves it alone, so numbering and
    // connections() carry on across a clear.
    std::map<std::string, int> connectionIds;
    // Sockets of connections that carried a request, with the peer port, so the destructor can
    // end keep-alive connections instead of waiting for their time-out.
    std::map<int, int> openSockets;

    explicit Impl(const TestPki& pki) : server(pki.certFile.c_str(), pki.keyFile.c_str()) {}

    // Waits, but wakes at once when the server shuts down, so a stalled answer never holds up
    // the destructor.
    void pause(std::chrono::milliseconds duration) {
        if (duration.count() <= 0) {
            return;
        }
        std::unique_lock lock(mutex);
        stopping.wait_for(lock, duration, [this] { return stopped; });
    }

    // Runs before the reply is chosen, so a request is already in requests() while the hook
    // handles it, and stays there even if the reply is dropped.
    RecordedRequest record(const httplib::Request& req) {
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.rawPath = req.target;
        // The query is cut before decoding, so an escaped "?" in a name stays part of the path.
        recorded.path = percentDecode(req.target.substr(0, req.target.find('?')));
        for (const auto& [key, value] : req.headers) {
            // httplib adds the peer's address as pseudo headers; they were never sent.
            if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
                key == "LOCAL_PORT") {
                continue;
            }
            recorded.headers.emplace_back(key, value);
        }
        std::lock_guard lock(mutex);
        const std::string peer = req.remote_addr + ":" + std::to_string(req.remote_port);
        // emplace leaves a known peer's number unchanged. The first peer finds an empty map and
        // gets 0 + 1 = 1, the next new one gets 2.
        auto [it, added] = connectionIds.emplace(peer, static_cast<int>(connectionIds.size()) + 1);
        (void)added;
        recorded.connection = it->second;
        if (req.ssl != nullptr) {
            // Entries are not removed when a connection closes. A reused descriptor overwrites its
            // old entry, and endOpenConnections() checks the rest against the live socket.
            openSockets[SSL_get_fd(req.ssl)] = req.remote_port;
        }
        requests.push_back(recorded);
        return recorded;
    }

    // Precedence is hook, exact route, folder, then 404. Routes match the raw target including its
    // query, so "/a?x=1" does not hit a route for "/a"; the folder gets the decoded path without
    // the query.
    Reply choose(const RecordedRequest& request) {
        std::function<std::optional<Reply>(const RecordedRequest&)> hookCopy;
        {
            std::lock_guard lock(mutex);
            // Copied so that the hook runs unlocked: it may call route() or requests() on this
            // server without deadlocking, and a slow hook does not block other workers.
            hookCopy = hook;
        }
        if (hookCopy) {
            if (auto reply = hookCopy(request)) {
                return *reply;
            }
        }
        std::optional<fs::path> root;
        {
            std::lock_guard lock(mutex);
            if (auto it = routes.find(request.rawPath); it != routes.end()) {
                return it->second;
            }
            root = folder;
        }
        if (root) {
            return fromFolder(*root, request.path);
        }
        return Reply::text("not found", 404);
    }

    // The folder is answered exactly as the distribution server answers it.
    static Reply fromFolder(const fs::path& root, const std::string& decoded) {
        const site::Answer answer = site::answer(root, decoded);
        if (answer.file) {
            return Reply::bytes(readFile(*answer.file));
        }
        Reply reply = Reply::text(answer.body, answer.status);
        reply.contentType = answer.contentType;
        return reply;
    }

    // Ports are stored in network byte order, hence ntohs. The -1 for other address families can't
    // equal a bound port, so such a socket is left alone.
    static int portOf(const sockaddr_storage& address) {
        if (address.ss_family == AF_INET) {
            return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        }
        if (address.ss_family == AF_INET6) {
            return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        }
        return -1;
    }

    // Only a descriptor that is still this server's connection to that peer is touched: a
    // closed connection's number may since belong to some other socket of the process.
    void endOpenConnections() {
        std::map<int, int> sockets;
        {
            std::lock_guard lock(mutex);
            sockets = openSockets;
        }
        for (const auto& [fd, peerPort] : sockets) {
            sockaddr_storage local{};
            sockaddr_storage peer{};
            socklen_t localSize = sizeof local;
            socklen_t peerSize = sizeof peer;
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
                getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
                portOf(local) == port && portOf(peer) == peerPort) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
    }

    static void shutdownSocket(const httplib::Request& req) {
        if (req.ssl != nullptr) {
            const int fd = SSL_get_fd(req.ssl);
            if (fd >= 0) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        const RecordedRequest request = record(req);
        Reply reply = choose(request);
        std::chrono::milliseconds serverDelay;
        {
            std::lock_guard lock(mutex);
            // Read under the lock but waited for outside it, since pause() takes the same mutex. A
            // later setDelay() does not alter an answer already waiting.
            serverDelay = delay;
        }
        pause(serverDelay + reply.delay);

        if (reply.drop) {
            // The socket stays open for httplib, but the peer sees the connection end.
            shutdownSocket(req);
            res.status = 500;
            return;
        }
        res.status = reply.status;
        for (const auto& [key, value] : reply.headers) {
            res.set_header(key, value);
        }
        if (!reply.redirect.empty()) {
            // A redirect left at the default status becomes 302; an explicit one, such as 307, is
            // kept.
            res.status = reply.status == 200 ? 302 : reply.status;
            res.set_header("Location", reply.redirect);
        }
        std::string body = reply.body;
        // Compression comes before the delivery modes, so chunk sizes, cutAt and the announced
        // length all count compressed bytes.
        if (reply.gzip) {
            body = gzipBytes(body);
            res.set_header("Content-Encoding", "gzip");
        }
        // Takes precedence over cutAt and stall, which have no effect on a chunked reply. A body
        // of 16000 bytes goes out as 7000, 7000 and 2000, then done() ends it.
        if (reply.chunked) {
            // Providers run after answer() has returned, so the body must live in shared ownership
            // rather than in a local.
            auto shared = std::make_shared<std::string>(std::move(body));
            res.set_chunked_content_provider(
                reply.contentType, [shared](size_t offset, httplib::DataSink& sink) {
                    if (offset < shared->size()) {
                        const size_t n = std::min<size_t>(7000, shared->size() - offset);
                        sink.write(shared->data() + offset, n);
                    } else {
                        sink.done();
                    }
                    return true;
                });
            return;
        }
        if (reply.cutAt || reply.stall.count() > 0) {
            auto shared = std::make_shared<std::string>(std::move(body));
            const size_t cut =
                reply.cutAt ? std::min(*reply.cutAt, shared->size()) : shared->size();
            // With 1000 bytes and a stall, 500 go out before the pause. With cutAt 800, 300 more
            // follow it and the connection ends; with cutAt 300, both points are 300, so the pause
            // comes just before the close. Without a stall, stallAt equals cut and the first
            // branch sends everything.
            const size_t stallAt =
                reply.stall.count() > 0 ? std::min(cut, shared->size() / 2) : cut;
            const auto stall = reply.stall;
            // Announces the full size even when fewer bytes will follow, which is how the client
            // can tell the body was cut. req is captured by reference and must outlive the
            // provider.
            res.set_content_provider(
                shared->size(), reply.contentType,
                [this, shared, cut, stallAt, stall, &req](size_t offset, size_t,
                                                          httplib::DataSink& sink) {
                    if (offset < stallAt) {
                        sink.write(shared->data() + offset, stallAt - offset);
                        return true;
                    }
                    if (offset == stallAt && stall.count() > 0 && stallAt < cut) {
                        pause(stall);
                    }
                    if (offset < cut) {
                        sink.write(shared->data() + offset, cut - offset);
                        return true;
                    }
                    if (offset == cut && stall.count() > 0 && cut == stallAt) {
                        pause(stall);
                    }
                    if (cut < shared->size()) {
                        shutdownSocket(req);
                        return false;
                    }
                    return true;
                });
            return;
        }
        if (body.empty()) {
            res.set_content(body, reply.contentType.c_str());
            return;
        }
        // httplib compresses a plain body on its own (brotli at its slowest quality for JSON),
        // which would change what the test asked for and cost more than the answer itself; a
        // provider with a known length is sent exactly as given.
        auto shared = std::make_shared<std::string>(std::move(body));
        res.set_content_provider(shared->size(), reply.contentType,
                                 [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                     sink.write(shared->data() + offset,
                                                std::min(length, shared->size() - offset));
                                     return true;
                                 });
    }
};

HttpsServer::HttpsServer(const TestPki& pki) : impl_(std::make_unique<Impl>(pki)) {
    // Process-wide: writing to a connection the peer or shutdownSocket() has ended must give an
    // error, not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!impl_->server.is_valid()) {
        throw std::runtime_error("test HTTPS server: bad certificate or key");
    }
    // High limits keep httplib from closing connections by itself between requests, which would
    // raise the count that connections() reports.
    impl_->server.set_keep_alive_max_count(100000);
    impl_->server.set_keep_alive_timeout(30);
    impl_->server.set_tcp_nodelay(true);
    // Each keep-alive connection holds a worker; the default pool is smaller than the
    // download layer's parallel transfers, which then wait for a connection to time out.
    impl_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    impl_->server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
            impl_->answer(req, res);
            // Handled skips httplib's own routing, so answer() sees requests whatever their method
            // or path.
            return httplib::Server::HandlerResponse::Handled;
        });
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) {
        throw std::runtime_error("test HTTPS server: cannot bind");
    }
    // Bound before the thread starts, so connections queue until the accept loop runs.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs; a server destroyed before that would never
    // be joined.
    while (!impl_->server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HttpsServer::~HttpsServer() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex so that a pause() between checking the flag and going to sleep can't
        // miss the wake-up.
        impl_->stopped = true;
    }
    impl_->stopping.notify_all();
    impl_->server.stop();
    // Idle keep-alive connections would otherwise hold their workers, and so the join, for up to
    // the 30 second time-out.
    impl_->endOpenConnections();
    impl_->thread.join();
}

int HttpsServer::port() const {
    return impl_->port;
}

std::string HttpsServer::baseUrl() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port) + "/";
}

// Replaces an earlier reply for the same path. choose() hands out copies, so answers in progress
// keep the old one.
void HttpsServer::route(const std::string& rawPath, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[rawPath] = std::move(reply);
}

// An empty function removes the hook.
void HttpsServer::handler(std::function<std::optional<Reply>(const RecordedRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->hook = std::move(handler);
}

void HttpsServer::serveFolder(const fs::path& root) {
    std::lock_guard lock(impl_->mutex);
    impl_->folder = root;
}

void HttpsServer::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->delay = delay;
}

std::vector<RecordedRequest> HttpsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void HttpsServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

int HttpsServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->connectionIds.size());
}

}  // namespace varnel::test
