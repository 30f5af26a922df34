// aria2's methods over a real manager and real downloads from a loopback server, called over the
// real server: adding with options, the queue and its order, pausing, options, the stopped list,
// removing and purging, and the notifications a WebSocket client receives.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/app/rpc/rpc_fixture.h"
#include "tests/support/download_harness.h"
#include "tests/support/poll.h"

namespace rpctest {
namespace {

using namespace std::chrono_literals;

// Calls aria2's methods through a Service and compares the answers with what the manager, the
// settings, the disk and a WebSocket client show. Each test has a Service of its own, whose file
// server supplies downloads of a chosen size, speed or status. Result is used where a call should
// succeed, and Call where the error in the answer is examined. Many calls answer before their
// effect is complete, so states are polled with waitFor before the next step relies on them. The
// helper here matches a notification by its method and the GID in its first parameter, and a
// message without a method simply does not match.
bool notification(const json& m, const std::string& method, const std::string& gid) {
  return m.value("method", "") == method && m["params"][0]["gid"] == gid;
}

std::string statusOf(Service& s, const std::string& gid) {
  json r = s.Result("aria2.tellStatus", {gid, {"status"}});
  // An answer that is not an object becomes "", which equals no awaited status, so a poll goes on
  // instead of throwing.
  return r.is_object() ? r.value("status", "") : "";
}

TEST(Aria2ServiceTest, AddDownloadsAndNotifiesFromStartToComplete) {
  Service s;
  s.Files.SetGenerated("/big.bin", 3 << 20);
  // Connected before the download is added, since the start notification could otherwise be sent
  // before anyone listens.
  WsClient ws(s.Port());
  ASSERT_TRUE(ws.Connected()) << ws.Refusal();

  const std::string gid = s.Result("aria2.addUri", {{s.Files.URL("/big.bin")}, {{"out", "renamed.bin"}, {"split", "4"}}});
  ASSERT_EQ(gid.size(), 16u);
  EXPECT_TRUE(ws.Next([&](const json& m) { return notification(m, "aria2.onDownloadStart", gid); }));
  EXPECT_TRUE(ws.Next([&](const json& m) { return notification(m, "aria2.onDownloadComplete", gid); }));

  json st = s.Result("aria2.tellStatus", {gid});
  EXPECT_EQ(st["status"], "complete");
  // Numbers are answered as decimal strings, so 3 << 20 is compared as "3145728".
  EXPECT_EQ(st["totalLength"], std::to_string(3 << 20));
  EXPECT_EQ(st["completedLength"], std::to_string(3 << 20));
  // Three finished pieces, one bit each from the highest down: 1110 0000 is e0, the low five bits
  // being padding.
  EXPECT_EQ(st["bitfield"], "e0");
  EXPECT_EQ(st["files"][0]["path"], s.DownloadDir + "/renamed.bin");
  EXPECT_EQ(testsrv::ReadFile(s.DownloadDir + "/renamed.bin").size(), size_t{3} << 20);
  EXPECT_EQ(s.Result("aria2.getOption", {gid})["split"], "4");
  EXPECT_EQ(s.Result("aria2.tellStopped", {0, 10, {"gid"}}), (json::array({{{"gid", gid}}})));
  // Asking for servers needs an active download, and this one has completed.
  EXPECT_EQ(s.Call("aria2.getServers", {gid})["error"]["message"], "No active download for GID#" + gid);
}

TEST(Aria2ServiceTest, QueueOrderPauseUnpauseAndChangePosition) {
  Service s;
  s.Settings.UpdateSettings({{"maxConcurrent", 1}});
  // 8 MiB at 256 KiB a second take about 32 s over one connection, so this download holds the
  // single slot while the others are arranged behind it.
  s.Files.SetGenerated("/slow.bin", 8 << 20, {.bytesPerSecond = 256 << 10});
  for (const char* name : {"/a.bin", "/b.bin", "/c.bin"}) s.Files.SetGenerated(name, 1000);

  const std::string running = s.Result("aria2.addUri", {{s.Files.URL("/slow.bin")}});
  // Without this wait one of the small downloads could reach the slot first and be missing from
  // the waiting list.
  ASSERT_TRUE(testsrv::waitFor([&] { return statusOf(s, running) == "active"; }, 10s));
  const std::string a = s.Result("aria2.addUri", {{s.Files.URL("/a.bin")}});
  const std::string b = s.Result("aria2.addUri", {{s.Files.URL("/b.bin")}, {{"pause", "true"}}});
  // The position is the third parameter, so an empty options object has to stand before it.
  const std::string c = s.Result("aria2.addUri", {{s.Files.URL("/c.bin")}, json::object(), 0});
  auto waiting = [&] {
    std::vector<std::string> gids;
    for (const json& d : s.Result("aria2.tellWaiting", {0, 100, {"gid"}})) gids.push_back(d["gid"]);
    return gids;
  };
  // b is paused and still listed, because tellWaiting covers paused downloads as well as waiting
  // ones. The outer parentheses keep the commas in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(waiting(), (std::vector<std::string>{c, a, b})) << "position 0 put c first";
  EXPECT_EQ(statusOf(s, b), "paused");
  EXPECT_EQ(s.Result("aria2.tellActive", {{"gid"}}), (json::array({{{"gid", running}}})));

  // The answer is the new index. From c, a, b this step gives b, c, a; moving c to the end gives
  // b, a, c with c at 2; moving a by -5 from index 1 stops at 0 and gives a, b, c.
  EXPECT_EQ(s.Result("aria2.changePosition", {b, 0, "POS_SET"}), 0);
  EXPECT_EQ(s.Result("aria2.changePosition", {c, 0, "POS_END"}), 2);
  EXPECT_EQ(s.Result("aria2.changePosition", {a, -5, "POS_CUR"}), 0);
  EXPECT_EQ(waiting(), (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(s.Call("aria2.changePosition", {a, 0, "POS_ANYWHERE"})["error"]["message"], "Illegal argument.");
  // Offset -1 starts at the last entry and walks towards the front, so c comes before b.
  EXPECT_EQ(s.Result("aria2.tellWaiting", {-1, 2, {"gid"}}), (json::array({{{"gid", c}}, {{"gid", b}}})));

  // The call answers before its work is done: the download is resumed, then put back in its place,
  // so a look between the two finds it at the end of the queue for a moment.
  EXPECT_EQ(s.Result("aria2.unpause", {b}), b);
  ASSERT_TRUE(testsrv::waitFor([&] { return statusOf(s, b) == "waiting"; }, 10s));
  EXPECT_TRUE(testsrv::waitFor([&] { return waiting() == std::vector<std::string>{a, b, c}; }, 10s))
      << "unpaused where it stood";
  // b is waiting by now, and a download that is not paused cannot be unpaused.
  EXPECT_EQ(s.Call("aria2.unpause", {b})["error"]["message"], "GID#" + b + " cannot be unpaused now");

  EXPECT_EQ(s.Result("aria2.pause", {running}), running);
  ASSERT_TRUE(testsrv::waitFor([&] { return statusOf(s, running) == "paused"; }, 10s));
  // Just the front is compared, because the freed slot may already be taking the small ones off
  // the list.
  EXPECT_EQ(waiting().front(), running) << "paused while active: first in the waiting queue";
  // The slot it left runs the small ones; whatever waits is counted as waiting. The two answers
  // are read one after the other while the small ones finish, so they agree once the queue rests.
  std::string counted, listed;
  EXPECT_TRUE(testsrv::waitFor([&] {
    // numWaiting is a string, which is why the list's size is turned into one for the comparison.
    counted = s.Result("aria2.getGlobalStat")["numWaiting"];
    listed = std::to_string(s.Result("aria2.tellWaiting", {0, 100}).size());
    return counted == listed;
  }, 10s)) << counted << " counted, " << listed << " listed";

  EXPECT_EQ(s.Result("aria2.pauseAll"), "OK");
  ASSERT_TRUE(testsrv::waitFor([&] {
    // Small downloads that finished before pauseAll are no longer in this list, so the loop asks
    // only that whatever remains is paused.
    for (const json& d : s.Result("aria2.tellWaiting", {0, 100, {"status"}})) {
      if (d["status"] != "paused") return false;
    }
    return true;
  }, 10s));
}

TEST(Aria2ServiceTest, ChangeOptionsOfADownloadAndGlobally) {
  Service s;
  s.Files.SetGenerated("/x.bin", 1000);
  // Added paused, so it stays in the waiting order and its options can be changed before it
  // transfers anything.
  const std::string gid = s.Result("aria2.addUri", {{s.Files.URL("/x.bin")}, {{"pause", "true"}}});
  EXPECT_EQ(s.Result("aria2.changeOption", {gid, {{"max-download-limit", "20K"}, {"split", "6"}, {"out", "new.bin"}}}), "OK");
  json o = s.Result("aria2.getOption", {gid});
  // Limits are read with binary units and answered in bytes: 20 * 1024 = 20480.
  EXPECT_EQ(o["max-download-limit"], "20480");
  EXPECT_EQ(o["split"], "6");
  EXPECT_EQ(o["out"], "new.bin");
  // The manager is asked by its own ID, not the GID; with one download in this Service, the first
  // in the order is the right one.
  const std::string id = *s.Manager->WaitingOrder().begin();
  EXPECT_EQ(s.Manager->Get(id)->SpeedLimit, 20480);
  EXPECT_EQ(s.Manager->Get(id)->Connections, 6);

  json refused = s.Call("aria2.changeOption", {gid, {{"all-proxy", "http://p:1"}}});
  EXPECT_EQ(refused["error"]["code"], 1);
  // An absolute folder can be chosen when adding, but an existing download is not moved to another
  // one.
  EXPECT_EQ(s.Call("aria2.changeOption", {gid, {{"dir", "/elsewhere"}}})["error"]["code"], 1);

  EXPECT_EQ(s.Result("aria2.changeGlobalOption", {{{"max-concurrent-downloads", "4"}, {"max-overall-download-limit", "1M"}}}), "OK");
  json g = s.Result("aria2.getGlobalOption");
  EXPECT_EQ(g["max-concurrent-downloads"], "4");
  EXPECT_EQ(g["max-overall-download-limit"], std::to_string(1 << 20));
  EXPECT_EQ(g["dir"], s.DownloadDir);
  EXPECT_EQ(s.Settings.S().MaxConcurrent, 4);
  EXPECT_TRUE(s.Settings.S().SpeedLimitEnabled);
  // The setting counts in KiB while aria2 counts in bytes: 1M is 1048576 bytes, stored as 1024. A
  // download's own SpeedLimit, checked above, is in bytes.
  EXPECT_EQ(s.Settings.S().SpeedLimit, 1024);
}

TEST(Aria2ServiceTest, RemoveKeepsAResultUntilPurged) {
  Service s;
  s.Files.SetGenerated("/slow.bin", 8 << 20, {.bytesPerSecond = 256 << 10});
  s.Files.SetGenerated("/done.bin", 1000);
  s.Files.SetStatus("/missing.bin", 404, "no");
  WsClient ws(s.Port());
  const std::string running = s.Result("aria2.addUri", {{s.Files.URL("/slow.bin")}});
  const std::string done = s.Result("aria2.addUri", {{s.Files.URL("/done.bin")}});
  const std::string failed = s.Result("aria2.addUri", {{s.Files.URL("/missing.bin")}});
  const std::string never = s.Result("aria2.addUri", {{s.Files.URL("/done.bin")}, {{"pause", "true"}}});
  // Each of the four downloads must reach its state first: one active, one complete, one failed,
  // and the paused one never started. The removals below depend on these differences.
  ASSERT_TRUE(testsrv::waitFor([&] { return statusOf(s, running) == "active" && statusOf(s, done) == "complete" &&
                                            statusOf(s, failed) == "error"; }, 20s));
  EXPECT_EQ(s.Result("aria2.tellStatus", {failed, {"errorCode"}})["errorCode"], "3");

  EXPECT_EQ(s.Result("aria2.remove", {running}), running);
  // Checked without polling: the status has to be "removed" as soon as the call has answered.
  EXPECT_EQ(statusOf(s, running), "removed");
  EXPECT_EQ(s.Result("aria2.tellStatus", {running, {"errorCode", "errorMessage"}}), (json{{"errorCode", "31"}, {"errorMessage", ""}}))
      << "as aria2c reports a removed download";
  EXPECT_TRUE(ws.Next([&](const json& m) { return notification(m, "aria2.onDownloadStop", running); }));
  EXPECT_EQ(s.Result("aria2.forceRemove", {never}), never);
  EXPECT_EQ(s.Call("aria2.tellStatus", {never})["error"]["message"], "GID " + never + " is not found")
      << "a download that never started leaves no result";
  // remove takes downloads that have not stopped yet; a finished one is dropped through its result
  // instead.
  EXPECT_EQ(s.Call("aria2.remove", {done})["error"]["message"], "Active Download not found for GID#" + done);
  // Removal goes on after the answer, so the manager is polled until just the finished and the
  // failed download are left. The check of the partial file on disk relies on this wait.
  ASSERT_TRUE(testsrv::waitFor([&] { return s.Manager->Views().size() == 2; }, 10s));
  EXPECT_FALSE(std::filesystem::exists(s.DownloadDir + "/slow.bin.fenwix")) << "the removed download's bytes are gone";

  json stopped = s.Result("aria2.tellStopped", {0, 10, {"gid", "status"}});
  // done, failed and the removed running: the last keeps its result here although the manager no
  // longer lists it.
  EXPECT_EQ(stopped.size(), 3u);
  EXPECT_EQ(s.Result("aria2.getGlobalStat")["numStopped"], "3");
  EXPECT_EQ(s.Result("aria2.removeDownloadResult", {failed}), "OK");
  // Clears what is left after the single removal above, which is the finished download and the
  // removed one.
  EXPECT_EQ(s.Result("aria2.purgeDownloadResult"), "OK");
  EXPECT_EQ(s.Result("aria2.tellStopped", {0, 10}), json::array());
  EXPECT_TRUE(s.Manager->Views().empty());
  EXPECT_TRUE(std::filesystem::exists(s.DownloadDir + "/done.bin")) << "purging keeps the finished file";
}

TEST(Aria2ServiceTest, RefusesWhatItCannotDo) {
  Service s;
  EXPECT_EQ(s.Call("aria2.addUri", {json::array()})["error"]["message"], "URI is not provided.");
  EXPECT_EQ(s.Call("aria2.addUri", {{"ftp://example.com/x"}})["error"]["code"], 1);
  // The first parameter must be an array of addresses, so a bare string is a wrong type, while the
  // ftp address above has the right shape and fails for its scheme.
  EXPECT_EQ(s.Call("aria2.addUri", {"http://example.com/x"})["error"]["message"], "The parameter at 0 has wrong type.");
  EXPECT_EQ(s.Call("aria2.addTorrent", {"AAAA"})["error"]["message"], "No such method: aria2.addTorrent");
  EXPECT_EQ(s.Call("aria2.tellStatus", {"0123456789abcdef"})["error"]["message"], "GID 0123456789abcdef is not found");
  EXPECT_EQ(s.Call("aria2.tellStatus")["error"]["message"], "The parameter at 0 is required but missing.");
  // None of the refused calls may leave a download behind.
  EXPECT_TRUE(s.Manager->Views().empty());

  json methods = s.Result("system.listMethods");
  for (const char* m : {"aria2.addUri", "aria2.changePosition", "aria2.saveSession", "system.multicall"}) {
    EXPECT_NE(std::find(methods.begin(), methods.end(), m), methods.end()) << m;
  }
  EXPECT_EQ(std::find(methods.begin(), methods.end(), "aria2.addTorrent"), methods.end());
  EXPECT_EQ(s.Result("aria2.getSessionInfo")["sessionId"].get<std::string>().size(), 40u);
  EXPECT_EQ(s.Result("aria2.saveSession"), "OK");
  // Comes last, since it asks the program to end; the Service notes the request, which the next
  // line reads.
  EXPECT_EQ(s.Result("aria2.shutdown"), "OK");
  EXPECT_TRUE(s.ShutdownAsked());
}

}  // namespace
}  // namespace rpctest
