// The user's control over single downloads and the queue, in the real program on a virtual display:
// the finished file's row actions (copy its path or link, move it with the desktop's folder picker,
// open it with a program the user chooses), the queue's order changed with the keys and by dragging
// rows, a download's own speed limit from the drawer, and lists out (the save picker) and in (the
// file picker, then the batch dialog). Presses and keys go through the X server; what the clipboard
// holds is read by another program, as a paste would; screenshots go to screenshots/windows.
#include <httplib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "tests/app/driven/main_window.h"
#include "tests/support/test_server.h"

namespace desktoptest {
namespace {

// What another program pasting now would get.
std::string pasted() {
  FILE* out = popen((std::string(CLIPBOARD_OWNER_PATH) + " --print").c_str(), "r");
  std::string text;
  char buf[4096];
  for (size_t n; out && (n = fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  if (out) pclose(out);
  return text;
}

// Opens the row's context menu and presses the entry whose text is the dictionary's `key`.
void menuEntry(MainWindow& w, const std::string& id, const std::string& key) {
  w.click(rowOf(id), 3);
  ASSERT_TRUE(pageSays("document.querySelector('.menu')")) << key;
  ASSERT_TRUE(pageSays("(() => { const b = [...document.querySelectorAll('.menu .menu-item')]"
                       ".find(b => b.querySelector('.label').textContent === F.t('" + key + "')); if (b) b.dataset.pick = 1; return b; })()"))
      << key << ": " << page("document.querySelector('.menu').innerText").dump();
  w.click(".menu .menu-item[data-pick]");
}

// Waits for the desktop's file chooser titled with `part` and types `path` into its location
// field, then each of `then` (xdotool key names).
void answerChooser(const std::string& part, const std::string& path, const std::vector<std::string>& then) {
  std::string chooser;
  ASSERT_TRUE(waitFor([&] { return !(chooser = windowTitled(part)).empty(); }, 30s)) << run("xwininfo -root -tree");
  std::this_thread::sleep_for(800ms);  // the chooser fills its views
  run("xdotool windowactivate --sync " + chooser + " 2>&1");
  run("xdotool windowfocus --sync " + chooser + " key --delay 80 ctrl+l 2>&1");
  run("xdotool type --delay 25 '" + path + "' 2>&1");
  for (const std::string& k : then) {
    std::this_thread::sleep_for(300ms);
    run("xdotool key " + k + " 2>&1");
  }
  ASSERT_TRUE(waitFor([&] { return windowTitled(part).empty(); }, 30s)) << "the chooser closed";
}

// The ids of the waiting downloads in the engine's queue order.
std::vector<std::string> queueOrder() {
  std::vector<std::pair<int64_t, std::string>> waiting;
  for (const json& v : engineState()) {
    if (v["status"] == "queued" || v["status"] == "paused") waiting.emplace_back(v["queueTime"].get<int64_t>(), v["id"]);
  }
  std::stable_sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ids;
  for (const auto& [t, id] : waiting) ids.push_back(id);
  return ids;
}

// The ids of the downloads named `names` once the engine has all of them.
std::map<std::string, std::string> idsOf(const std::vector<std::string>& names) {
  std::map<std::string, std::string> ids;
  waitFor([&] {
    for (const json& v : engineState()) ids[v["filename"]] = v["id"];
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return ids.contains(n); });
  }, 30s);
  return ids;
}

// The value of a script run in the batch dialog's page (null when it failed or there is none).
json batchPage(const std::string& script) {
  auto res = debugClient().Post("/page?window=batch", script, "text/javascript");
  json answer = res ? json::parse(res->body, nullptr, false) : json();
  return answer.is_object() && answer.contains("value") ? answer["value"] : json();
}

// A press at the middle of an element of the batch dialog (820 px wide).
void pressInBatch(const std::string& selector) {
  json r = batchPage("(() => { const b = document.querySelector(" + json(selector).dump() +
                     ").getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; })()");
  std::optional<ShownWindow> w = shownWindowOfWidth(820);
  ASSERT_TRUE(r.is_array() && w) << selector;
  run("xdotool windowfocus --sync " + w->id + " 2>&1");
  clickAt(w->x + static_cast<int>(r[0].get<double>()), w->y + static_cast<int>(r[1].get<double>()));
}

json settingsFor(const std::string& downloads, json more = json::object()) {
  json s = {{"language", "en"}, {"theme", "dark"}, {"showCompletePopup", false}, {"showAddDialog", false},
            {"downloadDir", downloads}, {"categoryFolders", false}};
  s.update(more);
  return s;
}

TEST(RowActions, AFinishedFilesPathLinkMoveAndOpenWith) {
  SKIP_IN_WAYLAND("presses, types and answers the choosers through xdotool");
  testsrv::TestServer server;
  server.SetGenerated("/notes.txt", 40000);
  MainWindow w(json::object());
  const std::string downloads = w.program().Home() + "/Downloads";
  const std::string archive = w.program().Home() + "/Archive";
  fs::create_directories(downloads);
  fs::create_directories(archive);
  std::ofstream(w.program().Data() + "/settings.json") << settingsFor(downloads, {{"extensionCardSeen", true}}).dump();
  ASSERT_NO_FATAL_FAILURE(w.start());
  ASSERT_TRUE(debugClient().Post("/add", json{{"url", server.URL("/notes.txt")}, {"source", "intercept"}}.dump(), "application/json"));
  const std::string id = idsOf({"notes.txt"})["notes.txt"];
  ASSERT_TRUE(waitFor([&] { return engineStatus(id) == "completed"; }, 60s)) << engineView(id);
  ASSERT_TRUE(pageSays("document.querySelector('" + rowOf(id) + "').classList.contains('is-completed')"));

  ASSERT_NO_FATAL_FAILURE(menuEntry(w, id, "cm.copyPath"));
  EXPECT_TRUE(waitFor([&] { return pasted() == downloads + "/notes.txt"; }, 20s)) << pasted();
  ASSERT_NO_FATAL_FAILURE(menuEntry(w, id, "cm.copyUrl"));
  EXPECT_TRUE(waitFor([&] { return pasted() == server.URL("/notes.txt"); }, 20s)) << pasted();

  // Move to…: the folder picker, titled for the file, says what its button does.
  ASSERT_NO_FATAL_FAILURE(menuEntry(w, id, "cm.moveTo"));
  ASSERT_TRUE(waitFor([&] { return w.program().Log().find("picker: folder \"Move “notes.txt” to\", accept \"Move here\"") != std::string::npos; }, 20s))
      << w.program().Log();
  ASSERT_NO_FATAL_FAILURE(answerChooser("notes.txt", archive + "/", {"Return", "Return"}));
  ASSERT_TRUE(waitFor([&] { return engineView(id)["dir"] == archive; }, 20s)) << engineView(id);
  EXPECT_TRUE(fs::exists(archive + "/notes.txt"));
  EXPECT_FALSE(fs::exists(downloads + "/notes.txt"));
  EXPECT_TRUE(pageSays("[...document.querySelectorAll('.toast')].some(t => t.textContent.includes('Archive'))"));
  w.shot("row-actions-moved-en-dark");

  // Open with…: the desktop's program chooser for the file where it is now.
  ASSERT_NO_FATAL_FAILURE(menuEntry(w, id, "open.with"));
  ASSERT_TRUE(waitFor([&] { return w.program().Log().find("program chooser: \"Open “notes.txt” with\"") != std::string::npos; }, 20s))
      << w.program().Log();
  std::string chooser;
  ASSERT_TRUE(waitFor([&] { return !(chooser = windowTitled("notes.txt")).empty(); }, 20s));
  run("xdotool windowfocus --sync " + chooser + " key Escape 2>&1");
  EXPECT_TRUE(waitFor([&] { return windowTitled("notes.txt").empty(); }, 20s));
}

TEST(RowActions, QueueOrderByKeysAndDragAndAnOwnLimitFromTheDrawer) {
  SKIP_IN_WAYLAND("presses, types and drags through xdotool");
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 64 * 1024;
  server.SetGenerated("/running.bin", 64 << 20, slow);
  for (const char* name : {"/q1.bin", "/q2.bin", "/q3.bin"}) server.SetGenerated(name, 1 << 20);
  MainWindow w(json::object());
  const std::string downloads = w.program().Home() + "/Downloads";
  fs::create_directories(downloads);
  std::ofstream(w.program().Data() + "/settings.json")
      << settingsFor(downloads, {{"extensionCardSeen", true}, {"maxConcurrent", 1}, {"language", "fa"}}).dump();
  ASSERT_NO_FATAL_FAILURE(w.start());
  // One download runs; three more wait, added together from the batch dialog's "add to queue".
  ASSERT_TRUE(debugClient().Post("/add", json{{"url", server.URL("/running.bin")}, {"source", "intercept"}}.dump(), "application/json"));
  json items = json::array();
  for (const char* path : {"/q1.bin", "/q2.bin", "/q3.bin"}) items.push_back({{"url", server.URL(path)}});
  ASSERT_TRUE(debugClient().Post("/batch", json{{"items", items}}.dump(), "application/json"));
  ASSERT_TRUE(waitFor([&] { return batchPage("window.FenwixBatchPage && FenwixBatchPage.state.selected.size") == 3; }, 30s))
      << w.program().Log();
  ASSERT_NO_FATAL_FAILURE(pressInBatch("#queue"));
  auto ids = idsOf({"running.bin", "q1.bin", "q2.bin", "q3.bin"});
  const std::string running = ids["running.bin"], q1 = ids["q1.bin"], q2 = ids["q2.bin"], q3 = ids["q3.bin"];
  ASSERT_TRUE(waitFor([&] { return queueOrder() == std::vector<std::string>{q1, q2, q3}; }, 20s)) << engineState().dump(1);
  ASSERT_TRUE(pageSays("document.querySelector('" + rowOf(q3) + " .c-queue').textContent === '۳' && !document.querySelector('" + rowOf(q1) + "').matches(':hover')"))
      << page("document.getElementById('rows').innerText").dump();

  // Sorted by place; Alt+Home puts the selected download first.
  w.click(".th[data-sort=\"queue\"]");
  ASSERT_TRUE(pageSays("FenwixMain.state.sort.key === 'queue'"));
  w.click(rowOf(q3));
  keys("alt+Home");
  ASSERT_TRUE(waitFor([&] { return queueOrder() == std::vector<std::string>{q3, q1, q2}; }, 20s)) << engineState().dump(1);
  ASSERT_TRUE(pageSays("document.querySelector('" + rowOf(q3) + " .c-queue').textContent === '۱' && "
                       "FenwixMain.state.order.indexOf('" + q3 + "') === 0"));
  w.shot("queue-keys-fa-dark");

  // Dragging q2 (the last) above q1: it goes before it.
  w.click(rowOf(q2));
  Rect from = w.stableRectOf(rowOf(q2));
  Rect to = w.stableRectOf(rowOf(q1));
  run("xdotool mousemove " + std::to_string(from.x + from.w / 2) + " " + std::to_string(from.y + from.h / 2) + " mousedown 1");
  for (int step = 1; step <= 8; ++step) {
    const int y = from.y + from.h / 2 + (to.y + 4 - (from.y + from.h / 2)) * step / 8;
    run("xdotool mousemove " + std::to_string(from.x + from.w / 2) + " " + std::to_string(y));
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_TRUE(pageSays("document.querySelector('.drop-line')"));
  w.shot("queue-drag-fa-dark");
  run("xdotool mouseup 1");
  ASSERT_TRUE(waitFor([&] { return queueOrder() == std::vector<std::string>{q3, q2, q1}; }, 20s)) << engineState().dump(1);

  // The running download's own limit, typed in the drawer (pulled down first if a click on a row
  // pulled it up: the running row is below the queue now).
  if (page("FenwixMain.state.detailsOpen") == true) w.click("#drawer-tab");
  ASSERT_TRUE(pageSays("!FenwixMain.state.detailsOpen && document.querySelector('" + rowOf(running) + "')"));
  w.click(rowOf(running));
  ASSERT_TRUE(pageSays("FenwixMain.state.sel.selected.has('" + running + "') && !document.getElementById('drawer').hidden"));
  if (page("FenwixMain.state.detailsOpen") != true) w.click("#drawer-tab");
  ASSERT_TRUE(pageSays("document.querySelector('#details .own-limit-input')"));
  w.click("#details .own-limit-input");
  keys("2 5 6 Return");
  ASSERT_TRUE(waitFor([&] { return engineView(running)["speedLimit"] == 256 * 1024; }, 20s)) << engineView(running);
  std::this_thread::sleep_for(1s);
  w.shot("drawer-own-limit-fa-dark");
}

TEST(RowActions, ListsOutThroughTheSavePickerAndBackInThroughTheBatchDialog) {
  SKIP_IN_WAYLAND("presses, types and answers the choosers through xdotool");
  testsrv::TestServer server;
  server.SetGenerated("/a.bin", 20000);
  server.SetGenerated("/b.bin", 30000);
  MainWindow w(json::object());
  const std::string downloads = w.program().Home() + "/Downloads";
  fs::create_directories(downloads);
  std::ofstream(w.program().Data() + "/settings.json") << settingsFor(downloads, {{"extensionCardSeen", true}}).dump();
  ASSERT_NO_FATAL_FAILURE(w.start());
  for (const char* path : {"/a.bin", "/b.bin"}) {
    ASSERT_TRUE(debugClient().Post("/add", json{{"url", server.URL(path)}, {"source", "intercept"}}.dump(), "application/json"));
  }
  auto ids = idsOf({"a.bin", "b.bin"});
  ASSERT_TRUE(waitFor([&] { return engineStatus(ids["a.bin"]) == "completed" && engineStatus(ids["b.bin"]) == "completed"; }, 60s));

  // Export all as an aria2 input file: the modal, then the desktop's save picker.
  w.click("#btn-add-more");
  ASSERT_TRUE(pageSays("(() => { const b = [...document.querySelectorAll('.menu .menu-item')]"
                       ".find(b => b.querySelector('.label').textContent === F.t('tb.exportAll')); if (b) b.dataset.pick = 1; return b; })()"));
  w.click(".menu .menu-item[data-pick]");
  ASSERT_TRUE(pageSays("document.querySelector('.modal .modal-foot .btn.primary')"));
  w.click(".modal .modal-foot .btn.primary");
  const std::string list = w.program().Home() + "/exported.aria2.txt";
  std::string saver;
  ASSERT_TRUE(waitFor([&] { return !(saver = windowTitled("Save the download list")).empty(); }, 30s)) << run("xwininfo -root -tree");
  std::this_thread::sleep_for(800ms);
  run("xdotool windowactivate --sync " + saver + " 2>&1");
  run("xdotool windowfocus --sync " + saver + " key ctrl+a 2>&1");
  run("xdotool type --delay 25 '" + list + "' 2>&1");
  run("xdotool key Return 2>&1");
  ASSERT_TRUE(waitFor([&] { return readFile(list).find("out=b.bin") != std::string::npos; }, 20s)) << readFile(list);
  EXPECT_NE(readFile(list).find(server.URL("/a.bin") + "\n dir=" + downloads + "\n out=a.bin\n"), std::string::npos) << readFile(list);
  EXPECT_TRUE(pageSays("[...document.querySelectorAll('.toast')].some(t => t.textContent.includes('exported.aria2.txt'))"));

  // Import it again: the file picker, then a batch dialog with both, named and placed.
  w.click("#btn-add-more");
  ASSERT_TRUE(pageSays("(() => { const b = [...document.querySelectorAll('.menu .menu-item')]"
                       ".find(b => b.querySelector('.label').textContent === F.t('tb.importList')); if (b) b.dataset.pick = 1; return b; })()"));
  w.click(".menu .menu-item[data-pick]");
  ASSERT_NO_FATAL_FAILURE(answerChooser("Import a download list", list, {"Return"}));
  ASSERT_TRUE(waitFor([&] { return batchPage("window.FenwixBatchPage && FenwixBatchPage.state.items.length") == 2; }, 30s))
      << w.program().Log();
  EXPECT_EQ(batchPage("FenwixBatchPage.state.items.map(i => i.filename + ' ' + i.dir).sort().join(',')"),
            "a.bin " + downloads + ",b.bin " + downloads);
  EXPECT_EQ(batchPage("document.getElementById('subtitle').textContent"), "— exported.aria2.txt");
}

}  // namespace
}  // namespace desktoptest
