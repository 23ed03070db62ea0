/*
 * Drives the HTTP client against a local TLS server and checks both sides: what the client returns
 * or throws, and what the server saw arrive. Tests register replies with route(), call get() or
 * getStreamed(), and then read requests() or connections(). An HTTP error status is an ordinary
 * answer, whereas transport, certificate and redirect failures throw HttpError. The last test
 * covers URL escaping alone and needs no server.
 */
#include "sync/http_client.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

namespace varnel {
namespace {

using test::HttpsServer;
using test::Reply;

class HttpClientTest : public ::testing::Test {
  protected:
    // Declared first, so the test CA is named in the environment before the server and client are
    // built and until both are gone.
    test::ScopedEnv trust_{"VARNEL_CA_BUNDLE", test::testPki().caFile.string()};
    HttpsServer server_;
    HttpClient client_;
};

TEST_F(HttpClientTest, SendsPathsExactlyAsFormed) {
    struct Case {
        std::string appended;
        std::string expectedRaw;
    };
    // The base URL already ends in a slash, so "/data.json" arrives as "//data.json". Double
    // slashes and dot segments must survive, and %20 must not become %2520.
    const std::vector<Case> cases = {
        {"/data.json", "//data.json"},
        {"/mods/a//b", "//mods/a//b"},
        {"/mods/my mod.jar", "//mods/my%20mod.jar"},
        {"/x/./y/../z", "//x/./y/../z"},
        {"/config/\xD0\xB6.txt", "//config/%D0%B6.txt"},
        {"/mods/already%20escaped", "//mods/already%20escaped"},
    };
    for (const auto& c : cases) {
        // Leaves only this round's request in the list, so seen[0] belongs to the current case.
        server_.clearRequests();
        const HttpResponse response = client_.get(server_.baseUrl() + c.appended);
        // No route is set, so each path gets 404, which does not throw.
        EXPECT_EQ(response.status, 404);
        const auto seen = server_.requests();
        ASSERT_EQ(seen.size(), 1u) << c.appended;
        EXPECT_EQ(seen[0].rawPath, c.expectedRaw);
        EXPECT_EQ(seen[0].method, "GET");
    }
}

TEST_F(HttpClientTest, SendsOnlyTheHeadersAskedFor) {
    server_.route("/list/", Reply::json("[]"));
    client_.get(server_.baseUrl() + "list/", {"Accept: application/json"});
    client_.get(server_.baseUrl() + "list/");
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 2u);
    // Header names are looked up without regard to case.
    EXPECT_EQ(seen[0].header("accept"), "application/json");
    // Neither a default Accept header nor the one from the previous call may be sent.
    EXPECT_FALSE(seen[1].header("Accept"));
}

TEST_F(HttpClientTest, StatusBodyAndHeadersOfTheAnswer) {
    Reply reply = Reply::json(R"({"error":true})", 404);
    reply.headers.push_back({"X-Extra", "one"});
    server_.route("/doc", reply);
    const HttpResponse response = client_.get(server_.baseUrl() + "doc");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"error":true})");
    EXPECT_EQ(response.header("x-extra"), "one");
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_FALSE(response.header("X-Missing"));
}

TEST_F(HttpClientTest, DecodesGzipAndChunkedBodies) {
    const std::string big(50000, 'q');
    Reply gz = Reply::json(big);
    gz.gzip = true;
    // The body must come back unpacked, equal to the 50000 original characters.
    server_.route("/gz", gz);
    Reply chunked = Reply::json(big);
    chunked.chunked = true;
    server_.route("/chunked", chunked);
    EXPECT_EQ(client_.get(server_.baseUrl() + "gz").body, big);
    EXPECT_EQ(client_.get(server_.baseUrl() + "chunked").body, big);
}

TEST_F(HttpClientTest, FollowsHttpsRedirectsButNotToPlainHttp) {
    Reply moved;
    moved.redirect = server_.baseUrl() + "target";
    // This body must not show up in the result; status and body come from the final answer alone.
    moved.body = "moved";
    server_.route("/old", moved);
    server_.route("/target", Reply::json("[1]"));
    const HttpResponse response = client_.get(server_.baseUrl() + "old");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "[1]");

    Reply downgrade;
    // Same host, port and path as a valid target, with only the scheme changed to http.
    downgrade.redirect = "http://127.0.0.1:" + std::to_string(server_.port()) + "/target";
    server_.route("/down", downgrade);
    EXPECT_THROW(client_.get(server_.baseUrl() + "down"), HttpError);
}

TEST_F(HttpClientTest, BrokenAnswersFail) {
    Reply cut = Reply::json(std::string(40000, 'x'));
    // Half of the 40000 bytes arrive. The client must throw instead of returning a shortened body.
    cut.cutAt = 20000;
    server_.route("/cut", cut);
    Reply dropped;
    dropped.drop = true;
    server_.route("/drop", dropped);
    EXPECT_THROW(client_.get(server_.baseUrl() + "cut"), HttpError);
    EXPECT_THROW(client_.get(server_.baseUrl() + "drop"), HttpError);
    // The client recovers on a fresh connection.
    server_.route("/ok", Reply::json("true"));
    EXPECT_EQ(client_.get(server_.baseUrl() + "ok").body, "true");
}

TEST_F(HttpClientTest, ServerWithUntrustedCertificateFails) {
    HttpsServer stranger(test::untrustedPki());
    // The route exists, so only the certificate, signed by the other CA, can make the call fail.
    stranger.route("/data.json", Reply::json("{}"));
    EXPECT_THROW(client_.get(stranger.baseUrl() + "data.json"), HttpError);
    // The handshake broke off before any request was sent, so no path reached the stranger.
    EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(HttpClientTest, VerifiesTheHostName) {
    // The certificate names 127.0.0.1 and localhost; a name it does not carry must fail even
    // with a trusted chain.
    HttpOptions options;
    // Hands over the CA file through the options; trust_ names the same file in the environment.
    options.caBundle = test::testPki().caFile.string();
    HttpClient client(options);
    server_.route("/x", Reply::json("1"));
    EXPECT_EQ(client.get("https://localhost:" + std::to_string(server_.port()) + "/x").status, 200);
    EXPECT_THROW(client.get("https://127.0.0.2:" + std::to_string(server_.port()) + "/x"),
                 HttpError);
}

TEST_F(HttpClientTest, StalledTransferFailsAfterTheStallTimeout) {
    HttpOptions options;
    options.stallTimeout = std::chrono::milliseconds(1000);
    HttpClient client(options);
    Reply slow = Reply::json(std::string(30000, 's'));
    // The server would go quiet for 30 seconds, far beyond the client's limit of one second.
    slow.stall = std::chrono::milliseconds(30000);
    server_.route("/slow", slow);
    EXPECT_THROW(client.get(server_.baseUrl() + "slow"), HttpError);
}

TEST_F(HttpClientTest, ReusesOneConnectionForASequence) {
    server_.route("/a", Reply::json("1"));
    for (int i = 0; i < 8; ++i) {
        client_.get(server_.baseUrl() + "a");
    }
    EXPECT_EQ(server_.connections(), 1);
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 8u);
    // Connections are numbered from 1, so the eighth request still travelled on the first one.
    EXPECT_EQ(seen.back().connection, 1);
}

TEST_F(HttpClientTest, StreamsInWholePiecesAfterTheHead) {
    std::string body;
    for (int i = 0; i < 100000; ++i) {
        // The alphabet repeats every 26 bytes, which does not divide 16384, so swapped pieces
        // would change the text.
        body += static_cast<char>('a' + i % 26);
    }
    server_.route("/big", Reply::bytes(body));
    long status = 0;
    std::optional<std::string> length;
    std::string received;
    std::vector<size_t> sizes;
    client_.getStreamed(
        server_.baseUrl() + "big",
        [&](long s, const std::optional<std::string>& l) {
            // The head callback must run before the first piece of the body.
            EXPECT_TRUE(received.empty());
            status = s;
            length = l;
        },
        [&](std::string_view piece) {
            sizes.push_back(piece.size());
            received.append(piece);
        });
    EXPECT_EQ(status, 200);
    EXPECT_EQ(length, std::to_string(body.size()));
    EXPECT_EQ(received, body);
    // 100000 bytes: six whole pieces and the rest, however the network split them.
    EXPECT_EQ(sizes, (std::vector<size_t>{16384, 16384, 16384, 16384, 16384, 16384, 1696}));

    Reply chunked = Reply::bytes(body);
    chunked.chunked = true;
    server_.route("/chunked", chunked);
    bool headSeen = false;
    client_.getStreamed(
        server_.baseUrl() + "chunked",
        [&](long, const std::optional<std::string>& l) {
            headSeen = true;
            // A chunked answer announces no length, so the callback gets an empty optional.
            EXPECT_FALSE(l);
        },
        [](std::string_view) {});
    EXPECT_TRUE(headSeen);
}

TEST_F(HttpClientTest, ExceptionFromACallbackStopsTheTransferAndReachesTheCaller) {
    server_.route("/big", Reply::bytes(std::string(200000, 'z')));
    int pieces = 0;
    // The exception must arrive with its own type, not wrapped in an HttpError.
    EXPECT_THROW(client_.getStreamed(
                     server_.baseUrl() + "big", [](long, const std::optional<std::string>&) {},
                     [&](std::string_view) {
                         ++pieces;
                         throw std::logic_error("disk full");
                     }),
                 std::logic_error);
    // 200000 bytes would make 13 pieces; the count of 1 proves that nothing was delivered after
    // the throw.
    EXPECT_EQ(pieces, 1);

    server_.route("/missing", Reply::text("gone", 404));
    int bodyPieces = 0;
    EXPECT_THROW(client_.getStreamed(
                     server_.baseUrl() + "missing",
                     [](long status, const std::optional<std::string>&) {
                         // Throwing on the status keeps the error page's text away from the body
                         // callback, so a caller never stores it as content.
                         if (status >= 400) {
                             throw std::runtime_error("status");
                         }
                     },
                     [&](std::string_view) { ++bodyPieces; }),
                 std::runtime_error);
    EXPECT_EQ(bodyPieces, 0);
    // Still usable afterwards.
    EXPECT_EQ(client_.get(server_.baseUrl() + "big").body.size(), 200000u);
}

TEST(EncodeUrl, EscapesOnlyWhatCannotStandInAUrl) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A percent sign followed by two hex digits is taken as an escape and kept, while the one
    // ending "100%" becomes %25. Non-ASCII text is escaped byte by byte, so three Cyrillic letters
    // give six escapes. In the last case "\t" is a tab, followed by "here".
    const std::vector<Case> cases = {
        {"https://h/mods/a b.jar", "https://h/mods/a%20b.jar"},
        {"https://h//mods/a//b", "https://h//mods/a//b"},
        {"https://h/x/../y/./z", "https://h/x/../y/./z"},
        {"https://h/\xD0\xBC\xD0\xBE\xD0\xB4", "https://h/%D0%BC%D0%BE%D0%B4"},
        {"https://h/a%20b", "https://h/a%20b"},
        {"https://h/100%", "https://h/100%25"},
        {"https://h/a\"<>\\^`{|}b", "https://h/a%22%3C%3E%5C%5E%60%7B%7C%7Db"},
        {"https://h/a+b(c)[d]~!$&'*,;=:@", "https://h/a+b(c)[d]~!$&'*,;=:@"},
        {"https://h/tab\there", "https://h/tab%09here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeUrl(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace varnel
