// The REST API through the real server: the token, adding with the add dialog's choices after a
// probe, the list and details in our views, commands, and the settings.
#include <gtest/gtest.h>

#include "tests/app/rpc/rpc_fixture.h"
#include "tests/support/download_harness.h"
#include "tests/support/poll.h"

namespace rpctest {
namespace {

using namespace std::chrono_literals;

// Drives the REST API over real sockets against a Service of the test's own. Rest adds the path
// prefix, the Host header and the bearer token to each request, and keeps only a reference, so the
// Service must outlive it. The first test takes one download from probe to removal, with refused
// requests in between; the second changes a setting and looks for it in the store.
struct Rest {
  Service& s;
  testhttp::Reply send(const std::string& method, const std::string& target, const std::string& body = "",
                       bool token = true) {
    testhttp::HeaderList headers = s.HostHeader();
    // Leaving the header out is how a test asks for the 401 answer.
    if (token) headers.push_back({"Authorization", "Bearer " + s.Token()});
    if (!body.empty()) headers.push_back({"Content-Type", "application/json"});
    return testhttp::exchange(s.Port(), testhttp::requestText(method, "/api/v1" + target, headers, body));
  }
  // Drops the status and throws when the body is not JSON, so it suits requests expected to
  // succeed; use send() to check a refusal.
  json get(const std::string& target) { return json::parse(send("GET", target).body); }
};

TEST(RestApiTest, ProbesAddsListsAndControlsDownloads) {
  Service s;
  Rest api{s};
  // The path ends in "get", so the name report.pdf can only come from the Content-Disposition
  // header, which shows that the probe really asked the file server.
  s.Files.SetGenerated("/get", 5000, {.extraHeaders = {{"Content-Disposition", "attachment; filename=\"report.pdf\""}}});

  // Three refusals kept apart: no token (401), an unknown path (404), and a known path with a
  // method it does not take (405).
  EXPECT_EQ(api.send("GET", "/downloads", "", false).status, 401);
  EXPECT_EQ(api.send("GET", "/nothing").status, 404);
  EXPECT_EQ(api.send("PUT", "/downloads").status, 405);

  testhttp::Reply probed = api.send("POST", "/probe", json{{"url", s.Files.URL("/get")}}.dump());
  ASSERT_EQ(probed.status, 200) << probed.body;
  EXPECT_EQ(json::parse(probed.body)["filename"], "report.pdf");
  // A URL of a kind that is not supported is a bad request (400); a well-formed one whose file
  // cannot be had gives 422.
  EXPECT_EQ(api.send("POST", "/probe", R"({"url":"ftp://x/y"})").status, 400);
  EXPECT_EQ(api.send("POST", "/probe", json{{"url", s.Files.URL("/missing")}}.dump()).status, 422);

  // With "start" false the entry stays paused, so the checks below read a state that does not move
  // while they run.
  testhttp::Reply added = api.send("POST", "/downloads",
                                   json{{"url", s.Files.URL("/get")}, {"category", "documents"}, {"connections", 2},
                                        {"checksum", "md5=" + std::string(32, '0')}, {"start", false}}.dump());
  ASSERT_EQ(added.status, 201) << added.body;
  const json made = json::parse(added.body);
  EXPECT_EQ(made["filename"], "report.pdf") << "named by the probe";
  const std::string id = made["id"];
  // The gid follows from the id through GIDFor, so a client can match the two names of one
  // download.
  EXPECT_EQ(made["gid"], app::rpc::GIDFor(id));

  json one = api.get("/downloads/" + id);
  EXPECT_EQ(one["status"], "paused");
  EXPECT_EQ(one["category"], "documents");
  EXPECT_EQ(one["size"], 5000);
  EXPECT_EQ(one["maxConnections"], 2);
  EXPECT_EQ(api.get("/downloads?status=paused")["downloads"].size(), 1u);
  // A known status that matches nothing gives an empty list, while an unknown status word is
  // refused with 400.
  EXPECT_EQ(api.get("/downloads?status=completed")["downloads"].size(), 0u);
  EXPECT_EQ(api.send("GET", "/downloads?status=sleeping").status, 400);
  EXPECT_EQ(api.send("GET", "/downloads/nobody").status, 404);
  EXPECT_EQ(api.send("POST", "/downloads", R"({"url":"https://example.com/x","dir":"relative"})").status, 400);
  EXPECT_EQ(api.send("POST", "/downloads", R"({"url":"https://example.com/x","connections":99})").status, 400);
  EXPECT_EQ(api.send("POST", "/downloads", R"({"url":5})").status, 400);
  EXPECT_EQ(api.send("POST", "/downloads", "[1,2]").status, 400);

  // The answer comes back before the transfer ends, so the outcome has to be polled for, here for
  // up to 20 seconds.
  EXPECT_EQ(api.send("POST", "/downloads/" + id + "/resume").status, 200);
  // The checksum of zeros does not match: the download fails at its end, as it must.
  ASSERT_TRUE(testsrv::waitFor([&] { return api.get("/downloads/" + id)["status"] == "error"; }, 20s));
  EXPECT_EQ(api.send("DELETE", "/downloads/" + id).status, 200);
  // An empty list also shows that the four refused POST requests above left no entry behind.
  EXPECT_TRUE(api.get("/downloads")["downloads"].empty());
}

TEST(RestApiTest, ReadsAndChangesTheSettings) {
  Service s;
  Rest api{s};
  EXPECT_EQ(api.get("/settings")["downloadDir"], s.DownloadDir);
  EXPECT_EQ(api.get("/version")["app"], "fenwix");
  testhttp::Reply changed = api.send("PATCH", "/settings", R"({"maxConcurrent":5})");
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(json::parse(changed.body)["maxConcurrent"], 5);
  // Reads the store directly, so the change is seen to have reached it and not just the answer.
  // The fixture starts with 2, so 5 cannot be a leftover.
  EXPECT_EQ(s.Settings.S().MaxConcurrent, 5);
  EXPECT_EQ(api.send("PATCH", "/settings", "not json").status, 400);
}

}  // namespace
}  // namespace rpctest
