// What the extension's pop-up is told of the downloads: the running ones in the list's order with
// their progress, the five finished last, and nothing beyond names and numbers.
#include "app/extension_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

using nlohmann::json;

engine::View view(const std::string& id, engine::DownloadStatus status, int64_t completedAt = 0) {
  static int64_t added = 0;
  engine::View v;
  v.AddedAt = ++added;
  v.ID = id;
  v.Filename = id + ".bin";
  v.URL = "https://secret.example/" + id + "?token=abc";
  v.Dir = "/home/user/Downloads";
  v.Referrer = "https://secret.example/page";
  v.Status = status;
  v.Size = 1000;
  v.Received = 250;
  v.Speed = 4096;
  v.CompletedAt = completedAt;
  return v;
}

TEST(ExtensionStatus, ListsTheRunningDownloadsAndTheLastFinished) {
  std::vector<engine::View> views = {
      view("q", engine::StatusQueued),      view("a", engine::StatusDownloading), view("old", engine::StatusCompleted, 100),
      view("p", engine::StatusPaused),      view("b", engine::StatusConnecting),  view("c", engine::StatusFinishing),
      view("e", engine::StatusError),       view("f1", engine::StatusCompleted, 500), view("f2", engine::StatusCompleted, 900),
      view("f3", engine::StatusCompleted, 300), view("f4", engine::StatusCompleted, 900), view("f5", engine::StatusCompleted, 700),
  };
  views[4].Size = -1;  // not known yet
  views[4].Received = 0;
  const json status = extensionStatus(views);
  EXPECT_EQ(status["running"], json::parse(R"([
    {"id":"a","name":"a.bin","status":"downloading","received":250,"size":1000,"speed":4096},
    {"id":"b","name":"b.bin","status":"connecting","received":0,"size":-1,"speed":4096},
    {"id":"c","name":"c.bin","status":"finishing","received":250,"size":1000,"speed":4096}])"));
  std::vector<std::string> finished;
  for (const json& f : status["finished"]) finished.push_back(f["id"]);
  // Newest first, the later added of two at the same time first, five at most.
  EXPECT_EQ(finished, (std::vector<std::string>{"f4", "f2", "f5", "f1", "f3"}));
  EXPECT_EQ(status["finished"][0], json::parse(R"({"id":"f4","name":"f4.bin","size":1000,"completedAt":900})"));
  // No link, folder or referrer leaves the program this way.
  const std::string text = status.dump();
  for (const char* secret : {"secret.example", "token", "/home/user"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(ExtensionStatus, KeepsToTenRunningDownloads) {
  std::vector<engine::View> views;
  for (int i = 0; i < 14; ++i) views.push_back(view("r" + std::to_string(i), engine::StatusDownloading));
  const json status = extensionStatus(views);
  ASSERT_EQ(status["running"].size(), StatusRunning);
  EXPECT_EQ(status["running"].back()["id"], "r9");
  EXPECT_EQ(status["finished"], json::array());
  EXPECT_EQ(extensionStatus({}).dump(), R"({"running":[],"finished":[]})");
}

}  // namespace
}  // namespace app
