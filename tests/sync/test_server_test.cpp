// The test server is itself relied on by every network test, so its folder serving and its
// failure switches are checked here against the real client.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "sync/http_client.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

namespace varnel {
namespace {

using test::HttpsServer;
using test::Reply;

// Members are built in this order and destroyed in reverse. The CA variable is therefore set
// before the client exists, and the client drops its connection before the server has to stop.
class TestServerTest : public ::testing::Test {
  protected:
    test::ScopedEnv trust_{"VARNEL_CA_BUNDLE", test::testPki().caFile.string()};
    test::TempDir root_;
    HttpsServer server_;
    HttpClient client_;
};

TEST_F(TestServerTest, ServesAFolderLikeTheDistributionServer) {
    test::writeText(root_ / "mods/a/b", "bee");
    test::writeText(root_ / "mods/my mod.jar", "jar");
    // Lies inside the served root, so the 404 for /mods/../secret.txt below comes from refusing
    // the ".." and not from a missing file.
    test::writeText(root_ / "secret.txt", "no");
    server_.serveFolder(root_.path());

    const HttpResponse listing =
        client_.get(server_.baseUrl() + "/mods", {"Accept: application/json"});
    ASSERT_EQ(listing.status, 200);
    const auto entries = nlohmann::json::parse(listing.body);
    // Two entries for two files, but only because the nested file shows up as its folder "a/": the
    // listing goes one level deep.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["name"], "a/");
    EXPECT_EQ(entries[0]["is_dir"], true);
    EXPECT_EQ(entries[1]["name"], "my mod.jar");
    EXPECT_EQ(entries[1]["is_dir"], false);
    // Exactly six fraction digits; updateSyncedServerFiles fails on a timestamp that has no
    // fraction.
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
    EXPECT_TRUE(std::regex_match(entries[1]["mod_time"].get<std::string>(), stamp));

    // Runs of slashes count as one; the subfolder answers in both forms.
    EXPECT_EQ(client_.get(server_.baseUrl() + "/mods/a//b").body, "bee");
    EXPECT_EQ(client_.get(server_.baseUrl() + "/mods/a/").body,
              client_.get(server_.baseUrl() + "/mods/a").body);
    EXPECT_EQ(client_.get(server_.baseUrl() + "/mods/my mod.jar").body, "jar");
    EXPECT_EQ(client_.get(server_.baseUrl() + "/mods/none").status, 404);
    EXPECT_EQ(client_.get(server_.baseUrl() + "/mods/../secret.txt").status, 404);

    const auto seen = server_.requests();
    // Request 0 was the listing. Requests 2 and 3 are the two forms of the subfolder, sent from
    // within one macro call whose arguments have no fixed order, so they are not checked here.
    EXPECT_EQ(seen[1].rawPath, "//mods/a//b");
    EXPECT_EQ(seen[4].rawPath, "//mods/my%20mod.jar");
    // rawPath keeps the path as it was sent, with the space as %20; path is the decoded form.
    EXPECT_EQ(seen[4].path, "//mods/my mod.jar");
}

TEST_F(TestServerTest, HandlerComesBeforeRoutesAndSeesTheRequest) {
    server_.route("/x", Reply::json("\"route\""));
    server_.handler([](const test::RecordedRequest& request) -> std::optional<Reply> {
        if (request.header("Accept") == "application/json") {
            return Reply::json("\"hook\"");
        }
        // An empty optional passes the request on to the routes.
        return std::nullopt;
    });
    EXPECT_EQ(client_.get(server_.baseUrl() + "x", {"Accept: application/json"}).body, "\"hook\"");
    EXPECT_EQ(client_.get(server_.baseUrl() + "x").body, "\"route\"");
}

TEST_F(TestServerTest, CountsSeparateConnections) {
    server_.route("/a", Reply::json("1"));
    // A second client brings a second connection, while each client reuses its own.
    HttpClient other;
    client_.get(server_.baseUrl() + "a");
    other.get(server_.baseUrl() + "a");
    client_.get(server_.baseUrl() + "a");
    EXPECT_EQ(server_.connections(), 2);
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 3u);
    // Connections are numbered from 1 in order of arrival, so the sequence is 1, 2, 1: the third
    // request went out on the first client's open connection.
    EXPECT_EQ(seen[0].connection, 1);
    EXPECT_EQ(seen[1].connection, 2);
    EXPECT_EQ(seen[2].connection, 1);
}

TEST_F(TestServerTest, DelayedAndStalledAnswersStillArriveWhole) {
    // Combines the server-wide delay with the reply's own delay and stall. A client that took a
    // pause for the end would return fewer than 10000 bytes.
    server_.setDelay(std::chrono::milliseconds(50));
    Reply slow = Reply::bytes(std::string(10000, 'd'));
    slow.stall = std::chrono::milliseconds(100);
    slow.delay = std::chrono::milliseconds(50);
    server_.route("/slow", slow);
    EXPECT_EQ(client_.get(server_.baseUrl() + "slow").body, std::string(10000, 'd'));
}

}  // namespace
}  // namespace varnel
