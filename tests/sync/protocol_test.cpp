/*
 * The tests cover two layers. getServerData, listingRequest and fileRequest are run against a test
 * HTTPS server to check status handling, headers and the number of requests. readMirrorListing,
 * readResourcePackLookup and parseModTime take JSON or text that has already arrived and either
 * return values or throw ProtocolError; tables check them without a server.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sync/server_protocol.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

namespace varnel {
namespace {

using nlohmann::json;
using test::HttpsServer;
using test::Reply;

class ServerProtocolTest : public ::testing::Test {
  protected:
    // Makes the client accept the test server's certificate. Members are built in order, so the
    // variable is set before the server exists and outlives it.
    test::ScopedEnv trust_{"VARNEL_CA_BUNDLE", test::testPki().caFile.string()};
    HttpsServer server_;
};

// Here a body that parses as JSON is final whatever the status, so a 404 with an object is
// returned after one request. Empty values such as null, {} or false are final too, but yield
// nullopt. A body that is not JSON counts as a failed attempt and is asked for five times.
TEST_F(ServerProtocolTest, DataDocumentIsTakenFromAnyStatus) {
    struct Case {
        Reply reply;
        std::optional<json> expected;
        size_t requests;
    };
    // A braced list made up of pairs that start with a string becomes a JSON object, so the
    // expected values are objects and not arrays.
    const std::vector<Case> cases = {
        {Reply::json(R"({"technical_works":false,"min_launcher_version":"0.0.8"})"),
         json{{"technical_works", false}, {"min_launcher_version", "0.0.8"}}, 1},
        {Reply::json(R"({"detail":"Not Found"})", 404), json{{"detail", "Not Found"}}, 1},
        {Reply::json("null"), std::nullopt, 1},
        {Reply::json("{}"), std::nullopt, 1},
        {Reply::json("false", 500), std::nullopt, 1},
        {Reply::text("<html><body>Bad gateway</body></html>", 502), std::nullopt, 5},
        {Reply::text("", 200), std::nullopt, 5},
    };
    for (const auto& c : cases) {
        server_.clearRequests();
        server_.route("//data.json", c.reply);
        EXPECT_EQ(getServerData(server_.baseUrl()), c.expected) << c.reply.body;
        const auto seen = server_.requests();
        // Must stop the test on a mismatch, because seen[0] is read right after it.
        ASSERT_EQ(seen.size(), c.requests) << c.reply.body;
        EXPECT_EQ(seen[0].rawPath, "//data.json");
        EXPECT_FALSE(seen[0].header("Accept"));
    }
}

TEST_F(ServerProtocolTest, DataDocumentSurvivesFailedAttempts) {
    int calls = 0;
    server_.handler([&calls](const test::RecordedRequest&) -> std::optional<Reply> {
        ++calls;
        // The first two connections are dropped without a reply and the third is answered, well
        // within the five attempts.
        if (calls < 3) {
            Reply dropped;
            dropped.drop = true;
            return dropped;
        }
        return Reply::json(R"({"modloader":"forge"})");
    });
    EXPECT_EQ(getServerData(server_.baseUrl()), json({{"modloader", "forge"}}));
    EXPECT_EQ(calls, 3);
}

// The server presents a certificate from a PKI the client does not trust. The connection fails
// before a request is sent, so the server records none and the caller gets nullopt instead of an
// exception.
TEST_F(ServerProtocolTest, NoServerYieldsNothing) {
    test::HttpsServer stranger(test::untrustedPki());
    stranger.route("//data.json", Reply::json(R"({"a":1})"));
    EXPECT_EQ(getServerData(stranger.baseUrl()), std::nullopt);
    EXPECT_TRUE(stranger.requests().empty());
}

// Unlike the data document, listings and files with a status from 400 to 599 are refused, even if
// the body itself would be usable.
TEST_F(ServerProtocolTest, ListingAndFileRequestsCheckTheStatus) {
    server_.route("//mods", Reply::json(R"([{"name":"a.jar","is_dir":false}])"));
    server_.route("//mods/a.jar", Reply::bytes("jar bytes"));
    server_.route("//broken", Reply::json("[]", 500));
    server_.route("//gone", Reply::bytes("gone", 404));
    server_.route("//moved", Reply::json("[]", 301));

    EXPECT_EQ(listingRequest(server_.baseUrl() + "/mods").size(), 1u);
    EXPECT_EQ(fileRequest(server_.baseUrl() + "/mods/a.jar"), "jar bytes");
    EXPECT_THROW(listingRequest(server_.baseUrl() + "/broken"), HttpStatusError);
    EXPECT_THROW(fileRequest(server_.baseUrl() + "/gone"), HttpStatusError);
    // A status outside 400-599 is accepted as it stands.
    EXPECT_EQ(fileRequest(server_.baseUrl() + "/moved"), "[]");

    const auto seen = server_.requests();
    // Five calls made exactly five requests, so a refused status is not retried at this level.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    EXPECT_FALSE(seen[1].header("Accept"));
    EXPECT_EQ(seen[2].header("Accept"), "application/json");
}

// Empty values of every JSON type mean an empty listing, while other values that are not arrays
// are refused. One faulty entry refuses the whole array, since a shortened listing would make the
// mirror delete files.
TEST(ReadMirrorListing, Table) {
    struct Case {
        std::string body;
        std::optional<std::vector<std::string>> names;  // nullopt: the body is refused
    };
    // "../evil" passes, because this function checks the shape of an entry and not whether its
    // name is plain. A caller has to filter names before using them as paths.
    const std::vector<Case> cases = {
        {"null", std::vector<std::string>{}},
        {"false", std::vector<std::string>{}},
        {"0", std::vector<std::string>{}},
        {"\"\"", std::vector<std::string>{}},
        {"[]", std::vector<std::string>{}},
        {"{}", std::vector<std::string>{}},
        {R"([{"name":"b.jar","is_dir":false,"mod_time":"x"},{"name":"a/","is_dir":true}])",
         std::vector<std::string>{"b.jar", "a/"}},
        {R"([{"name":"../evil","is_dir":false}])", std::vector<std::string>{"../evil"}},
        {"true", std::nullopt},
        {"1", std::nullopt},
        {"\"text\"", std::nullopt},
        {R"({"name":"a","is_dir":false})", std::nullopt},
        {R"([{"name":"a"}])", std::nullopt},
        {R"([{"is_dir":false}])", std::nullopt},
        {R"([{"name":"a","is_dir":false},"b"])", std::nullopt},
        {R"([{"name":7,"is_dir":false}])", std::nullopt},
        {R"([{"name":"a","is_dir":"no"}])", std::nullopt},
    };
    for (const auto& c : cases) {
        const json body = json::parse(c.body);
        if (!c.names) {
            EXPECT_THROW(readMirrorListing(body), ProtocolError) << c.body;
            continue;
        }
        std::vector<std::string> names;
        for (const auto& entry : readMirrorListing(body)) {
            names.push_back(entry.name);
        }
        EXPECT_EQ(names, *c.names) << c.body;
    }
    // The time is handed on as unparsed text and is empty when the entry has none.
    const auto entries = readMirrorListing(json::parse(
        R"([{"name":"d/","is_dir":true,"mod_time":"2024-01-01T00:00:00.5Z"},{"name":"f","is_dir":false}])"));
    EXPECT_TRUE(entries[0].isDir);
    EXPECT_EQ(entries[0].modTime, "2024-01-01T00:00:00.5Z");
    EXPECT_FALSE(entries[1].isDir);
    EXPECT_FALSE(entries[1].modTime);
}

// Entries are read in order up to the first match, so faulty ones after it do no harm, while
// {"x":1} before it refuses the body. The name must match exactly, including case and a trailing
// slash. In contrast to readMirrorListing, null, false and 0 are refused here; just [], {} and an
// empty string mean absent.
TEST(ReadResourcePackLookup, Table) {
    const std::string pack = "quenmar.zip";
    struct Case {
        std::string body;
        enum { Found, Absent, Refused } outcome;
    };
    const std::vector<Case> cases = {
        {R"([{"name":"quenmar.zip","mod_time":"2024-01-01T00:00:00.5Z"},{"x":1},5])", Case::Found},
        {R"([{"name":"other.zip"},{"name":"quenmar.zip","mod_time":"t"}])", Case::Found},
        {"[]", Case::Absent},
        {"{}", Case::Absent},
        {"\"\"", Case::Absent},
        {R"([{"name":"Quenmar.zip"},{"name":"quenmar.zip.bak"}])", Case::Absent},
        {R"([{"name":"quenmar.zip/"}])", Case::Absent},
        {"null", Case::Refused},
        {"false", Case::Refused},
        {"true", Case::Refused},
        {"0", Case::Refused},
        {R"({"name":"quenmar.zip"})", Case::Refused},
        {"\"quenmar.zip\"", Case::Refused},
        {R"([{"x":1},{"name":"quenmar.zip"}])", Case::Refused},
        {R"(["quenmar.zip"])", Case::Refused},
        {R"([{"name":"a"},{"no":"name"}])", Case::Refused},
    };
    for (const auto& c : cases) {
        const json body = json::parse(c.body);
        if (c.outcome == Case::Refused) {
            EXPECT_THROW(readResourcePackLookup(body, pack), ProtocolError) << c.body;
            continue;
        }
        const auto entry = readResourcePackLookup(body, pack);
        EXPECT_EQ(entry.has_value(), c.outcome == Case::Found) << c.body;
        if (entry) {
            EXPECT_EQ(entry->name, pack);
            EXPECT_TRUE(entry->modTime.has_value()) << c.body;
        }
    }
}

// A fraction is required. Digits past the sixth are cut off, not rounded, so .999999999 gives
// 999999. A shorter fraction is filled up, so .5 gives 500000, but it must end in Z and nothing
// more.
TEST(ParseModTime, Table) {
    // 2024-03-10T12:34:30 UTC in seconds since the epoch.
    constexpr std::int64_t BASE = 1710074070LL * 1'000'000;
    struct Case {
        std::string text;
        std::optional<std::int64_t> micros;
    };
    // After six digits the rest is dropped without being applied: +03:00 gives the same value as
    // Z. The calendar is checked, so February 29 is valid in 2024 and refused in 2023, and hour 24
    // is refused.
    const std::vector<Case> cases = {
        {"2024-03-10T12:34:30.123456Z", BASE + 123456},
        {"2024-03-10T12:34:30.123456789Z", BASE + 123456},
        {"2024-03-10T12:34:30.999999999Z", BASE + 999999},
        {"2024-03-10T12:34:30.5Z", BASE + 500000},
        {"2024-03-10T12:34:30.123Z", BASE + 123000},
        {"2024-03-10T12:34:30.000001Z", BASE + 1},
        {"2024-03-10T12:34:30.123456+03:00", BASE + 123456},
        {"2024-03-10T12:34:30.1234567", BASE + 123456},
        {"1970-01-01T00:00:00.0Z", 0},
        {"2024-02-29T00:00:00.0Z", 1709164800LL * 1'000'000},
        {"2024-03-10T12:34:30Z", std::nullopt},
        {"2024-03-10T12:34:30.Z", std::nullopt},
        {"2024-03-10T12:34:30.123", std::nullopt},
        {"2024-03-10T12:34:30.123+03:00", std::nullopt},
        {"2024-03-10T12:34:30.12345+03:00", std::nullopt},
        {"2024-03-10 12:34:30.123456Z", std::nullopt},
        {"2024-3-10T12:34:30.123456Z", std::nullopt},
        {"2023-02-29T00:00:00.0Z", std::nullopt},
        {"2024-03-10T24:00:00.0Z", std::nullopt},
        {"2024-03-10T12:34:30.12a4Z", std::nullopt},
        {"2024-03-10T12:34:30.5Zx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.micros) {
            EXPECT_EQ(parseModTime(c.text), *c.micros) << c.text;
        } else {
            EXPECT_THROW(parseModTime(c.text), ProtocolError) << c.text;
        }
    }
}

}  // namespace
}  // namespace varnel
