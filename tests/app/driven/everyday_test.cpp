// What a new user meets in the first hour, in the real program on a virtual display: a copied link
// opens one add dialog however often it is asked for, and a link already in the list is named
// there; a file no program is set to open is told apart from a missing one, with the desktop's
// program chooser and the file manager offered, also from the pop-up; the drop-down lists and
// the folder picker follow the program's language and theme. Screenshots of each go to the
// build folder's screenshots/windows.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <optional>
#include <regex>

#include "engine/record.h"
#include "tests/app/driven/main_window.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/test_server.h"

extern char** environ;

namespace desktoptest {
namespace {

// The value of a script run in the page of the program's newest window of a kind.
json pageOf(const std::string& window, const std::string& script) {
  auto res = debugClient().Post("/page?window=" + window, script, "text/javascript");
  if (!res) return nullptr;
  json answer = json::parse(res->body, nullptr, false);
  return answer.is_object() && answer.contains("value") ? answer["value"] : json();
}

bool windowSays(const std::string& window, const std::string& script, std::chrono::milliseconds limit = 20s) {
  return waitFor([&] { return pageOf(window, "!!(" + script + ")") == true; }, limit);
}

// Another program that copies `text` and keeps the clipboard until the end of the test.
class CopiedBy {
 public:
  explicit CopiedBy(const std::string& text) {
    std::vector<std::string> args = {CLIPBOARD_OWNER_PATH, text};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, CLIPBOARD_OWNER_PATH, nullptr, nullptr, argv.data(), environ), 0);
  }
  ~CopiedBy() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A screenshot of what the screen shows of a window (read from the screen: the pages' windows
// are composited, so the window's own contents read back blank); its path.
std::string shotOf(const std::string& id, const std::string& name) {
  int x = 0, y = 0, w = 0, h = 0;
  std::string info = run("xwininfo -id " + id);
  std::smatch m;
  auto field = [&](const char* label, int& out) {
    if (std::regex_search(info, m, std::regex(std::string(label) + R"(:\s+(-?\d+))"))) out = std::stoi(m[1]);
  };
  field("Absolute upper-left X", x);
  field("Absolute upper-left Y", y);
  field("Width", w);
  field("Height", h);
  return shoot(name, Rect{x, y, w, h});
}

// Where an element of a window's page is, in the window's pixels (empty when it is not there).
Rect rectIn(const std::string& window, const std::string& selector) {
  json r = pageOf(window, "(() => { const e = document.querySelector(" + json(selector).dump() +
                              "); if (!e) return null; const b = e.getBoundingClientRect();"
                              " return [Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)]; })()");
  if (!r.is_array()) return {};
  return {r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
}

// A screenshot once the window has settled: the pages' windows reach the screen a moment after
// their page changed (longer on a loaded machine), so shots are taken until two in a row agree.
std::string settledShot(const std::function<std::string()>& shootNow) {
  std::this_thread::sleep_for(800ms);
  std::string file = shootNow();
  std::string kept = file + ".last.png";
  for (int i = 0; i < 30; ++i) {
    fs::copy_file(file, kept, fs::copy_options::overwrite_existing);
    std::this_thread::sleep_for(300ms);
    file = shootNow();
    if (std::atof(run("compare -metric AE '" + kept + "' '" + file + "' null: 2>&1").c_str()) == 0) break;
  }
  fs::remove(kept);
  return file;
}

// A press at the middle of an element of a window's page, the window found by its width.
void pressIn(const std::string& window, int width, const std::string& selector) {
  json r = pageOf(window, "(() => { const b = document.querySelector(" + json(selector).dump() +
                              ").getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; })()");
  std::optional<ShownWindow> w = shownWindowOfWidth(width);
  ASSERT_TRUE(r.is_array() && w) << selector;
  run("xdotool windowfocus --sync " + w->id + " 2>&1");
  clickAt(w->x + static_cast<int>(r[0].get<double>()), w->y + static_cast<int>(r[1].get<double>()));
}

TEST(Everyday, ACopiedLinkIsOneDialogAndALinkInTheListIsNamedThere) {
  SKIP_IN_WAYLAND("presses and types through xdotool");
  testsrv::TestServer server;
  server.SetGenerated("/media/video-sample.mp4", 256 * 1024 + 5);
  const std::string link = server.URL("/media/video-sample.mp4");
  MainWindow w({{"language", "en"}, {"theme", "dark"}, {"showCompletePopup", false}, {"clipboardMonitor", true}});
  Program& p = w.program();
  const std::string downloads = p.Data() + "/Downloads";
  fs::create_directories(downloads);
  std::ofstream(p.Data() + "/settings.json")
      << json{{"language", "en"}, {"theme", "dark"}, {"showCompletePopup", false}, {"clipboardMonitor", true},
              {"extensionCardSeen", true}, {"downloadDir", downloads}, {"categoryFolders", false}}.dump();
  ASSERT_NO_FATAL_FAILURE(w.start());

  // The clipboard monitor opens the add dialog for a copied download link.
  CopiedBy copied(link);
  ASSERT_TRUE(waitFor([] { return shownWindowOfWidth(600).has_value(); }, 30s)) << p.Log();
  ASSERT_TRUE(windowSays("add", "window.FenwixAddPage && FenwixAddPage.state.payload.source === 'clipboard'")) << p.Log();

  // The Add button takes the same link from the clipboard: the open dialog comes forward, no
  // second one opens over it.
  w.click("#btn-add");
  ASSERT_TRUE(waitFor([&] { return p.Log().find("is open already") != std::string::npos; }, 20s)) << p.Log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(windowsOfWidth(600), 1) << "one dialog for the link";

  ASSERT_TRUE(windowSays("add", "!document.getElementById('start').disabled"));
  pageOf("add", "document.getElementById('start').click()");
  ASSERT_TRUE(waitFor([] { return !shownWindowOfWidth(600).has_value(); }, 20s)) << p.Log();
  ASSERT_TRUE(waitFor([&] { return fs::exists(downloads + "/video-sample.mp4") && !fs::exists(downloads + "/video-sample.mp4.fenwix"); }, 60s));

  // Asked for again, the link is named as already in the list, with its status, and offered.
  ASSERT_TRUE(debugClient().Post("/add", json{{"url", link}}.dump(), "application/json"));
  ASSERT_TRUE(waitFor([] { return shownWindowOfWidth(600).has_value(); }, 30s)) << p.Log();
  ASSERT_TRUE(windowSays("add", "document.querySelector('.note[data-key=\"dup\"]')")) << p.Log();
  std::optional<ShownWindow> dialog = shownWindowOfWidth(600);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(windowSays("add", "!FenwixAddPage.state.probing && document.fonts.status === 'loaded'"));
  std::this_thread::sleep_for(700ms);  // the window takes the height of its notes
  dialog = shownWindowOfWidth(600);
  Rect note = rectIn("add", ".note[data-key=\"dup\"]");
  // The note is drawn when its main button (the accent gradient) shows where the page put it.
  settledShot([&] { return shotOf(dialog->id, "everyday-duplicate-link"); });
  EXPECT_GT(note.h, 60);
  EXPECT_EQ(pageOf("add", "document.querySelector('.note[data-key=\"dup\"] span').textContent"),
            "Already in your list: “\u2068video-sample.mp4\u2069” — \u2068Completed\u2069.");
  EXPECT_EQ(pageOf("add", "[...document.querySelectorAll('.note-actions .btn')].map((b) => b.textContent)"),
            json({"Open the file", "Show in the list", "Download again", "Add anyway"}));
  EXPECT_EQ(pageOf("add", "document.getElementById('start').classList.contains('primary')"), false)
      << "starting it again is no longer the main button";

  // Showing it selects it in the main window and closes the dialog; nothing was downloaded twice.
  pageOf("add", "document.querySelector('.note-actions .btn[data-action=\"show\"]').click()");
  EXPECT_TRUE(waitFor([] { return !shownWindowOfWidth(600).has_value(); }, 20s));
  EXPECT_TRUE(pageSays("FenwixMain.state.sel.selected.size === 1 && FenwixMain.state.downloads.get([...FenwixMain.state.sel.selected][0]).filename === 'video-sample.mp4'"));
  EXPECT_EQ(engineState().size(), 1u);
  EXPECT_FALSE(fs::exists(downloads + "/video-sample (1).mp4"));
}

// A completed download in the program's list whose file lies in `dir`.
engine::Record completed(const std::string& id, const std::string& dir, const std::string& name) {
  engine::Record rec;
  rec.ID = id;
  rec.URL = "https://files.example/" + name;
  rec.Filename = name;
  rec.Dir = dir;
  rec.Type = engine::DownloadType::HTTP;
  rec.Status = engine::StatusCompleted;
  rec.Size = 11;
  rec.Downloaded = 11;
  rec.CompletedAt = 1;
  rec.AddedAt = id == "a1111111-2222-4333-8444-555555555555" ? 2000 : 1000;
  return rec;
}

// A desktop that knows file types but only the programs the test gives it: an opener for text
// files that writes down what it opened.
void madeUpDesktop(Program& p) {
  const std::string system = p.Home() + "/system";
  fs::create_directories(system);
  for (const char* shared : {"mime", "glib-2.0", "icons", "themes"}) {
    if (fs::exists(std::string("/usr/share/") + shared)) fs::create_directory_symlink(std::string("/usr/share/") + shared, system + "/" + shared);
  }
  fs::create_directories(p.Home() + "/share/applications");
  fs::create_directories(p.Home() + "/config");
  const std::string opener = p.Home() + "/opener.sh";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << p.Home() << "/opened.txt'\n";
  fs::permissions(opener, fs::perms::owner_all);
  std::ofstream(p.Home() + "/share/applications/fenwix-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Opener\nExec=" << opener << " %f\nMimeType=text/plain;\n";
  std::ofstream(p.Home() + "/config/mimeapps.list") << "[Default Applications]\ntext/plain=fenwix-test-opener.desktop\n";
  p.ExtraEnv.push_back("XDG_DATA_DIRS=" + system);
}

TEST(Everyday, AFileNoProgramOpensOffersAProgramOrItsFolderFromTheListAndThePopup) {
  SKIP_IN_WAYLAND("presses and types through xdotool");
  MainWindow w({{"language", "en"}, {"theme", "dark"}, {"showCompletePopup", true}});
  Program& p = w.program();
  madeUpDesktop(p);
  const std::string dir = p.Data() + "/Downloads";
  fs::create_directories(dir);
  std::ofstream(dir + "/capture.fenwixdata", std::ios::binary) << std::string("\x00\x01\xfe\xff binary", 11);
  std::ofstream(dir + "/notes.txt") << "some notes\n";
  const std::string capture = "a1111111-2222-4333-8444-555555555555", notes = "b1111111-2222-4333-8444-555555555555";
  std::ofstream(p.Data() + "/downloads.json")
      << engine::MarshalRecords(std::vector<engine::Record>{completed(capture, dir, "capture.fenwixdata"), completed(notes, dir, "notes.txt")});
  testsrv::Mock fileManager(std::getenv("DBUS_SESSION_BUS_ADDRESS"), false,
                            testsrv::mockTemplateDir() + "/../../win/file_manager_standin.py", "org.freedesktop.FileManager1");
  ASSERT_TRUE(fileManager.Ready());
  ASSERT_NO_FATAL_FAILURE(w.start());

  // A file with a program opens: the desktop's opener gets it.
  w.click(rowOf(notes), 1, 2);
  EXPECT_TRUE(waitFor([&] { return readFile(p.Home() + "/opened.txt").find(dir + "/notes.txt") != std::string::npos; }, 20s)) << p.Log();

  // A file no program is set to open is not "no longer there": the page offers a program of the
  // user's choice or the file's folder.
  w.click(rowOf(capture), 1, 2);
  ASSERT_TRUE(pageSays("document.querySelector('.modal.open-with')")) << p.Log();
  EXPECT_EQ(page("document.querySelector('.modal.open-with .modal-head .title').textContent"), "No program opens this file");
  EXPECT_EQ(page("!!document.querySelector('.toast')"), false) << "no \"The file is no longer there\"";
  Rect modal = w.rectOf(".modal.open-with");
  settledShot([&] { return w.shot("everyday-open-no-program"); });
  EXPECT_GT(modal.w, 300);
  w.click(".modal.open-with .modal-foot .btn:nth-child(2)");
  EXPECT_TRUE(fileManager.WaitForCall("ShowItems", 1, 20s)) << "Show in folder asks the file manager";
  EXPECT_NE(fileManager.CallsOf("ShowItems").at(0).find(dir + "/capture.fenwixdata"), std::string::npos);

  // "Open with…" shows the desktop's program chooser, in the program's theme.
  w.click(rowOf(capture), 1, 2);
  ASSERT_TRUE(pageSays("document.querySelector('.modal.open-with')"));
  w.click(".modal.open-with .modal-foot .btn.primary");
  ASSERT_TRUE(waitFor([&] { return p.Log().find("program chooser: \"Open “capture.fenwixdata” with\", en, dark") != std::string::npos; }, 20s)) << p.Log();
  std::string chooser;
  ASSERT_TRUE(waitFor([&] { return !(chooser = windowTitled("capture.fenwixdata")).empty(); }, 20s)) << run("xwininfo -root -tree");
  std::this_thread::sleep_for(1s);
  settledShot([&] { return shotOf(chooser, "everyday-open-with-chooser"); });
  run("xdotool windowfocus --sync " + chooser + " key Escape 2>&1");
  EXPECT_TRUE(waitFor([&] { return windowTitled("capture.fenwixdata").empty(); }, 20s));

  // The pop-up's Open does not close without opening anything: it says why and offers the same.
  ASSERT_TRUE(debugClient().Post("/popup?kind=done", "", "text/plain"));
  ASSERT_TRUE(waitFor([] { return shownWindowOfWidth(380).has_value(); }, 30s)) << p.Log();
  ASSERT_TRUE(windowSays("popup", "document.querySelector('#actions .btn[data-action=\"open\"]')")) << p.Log();
  ASSERT_EQ(pageOf("popup", "document.getElementById('name').textContent"), "capture.fenwixdata");
  ASSERT_NO_FATAL_FAILURE(pressIn("popup", 380, "#actions .btn[data-action=\"open\"]"));
  ASSERT_TRUE(windowSays("popup", "document.querySelector('#actions .btn[data-action=\"openWith\"]')")) << p.Log();
  EXPECT_EQ(pageOf("popup", "document.getElementById('meta').textContent"), "No program is set to open this file.");
  EXPECT_TRUE(shownWindowOfWidth(380).has_value()) << "the pop-up stays";
  const std::string popupID = shownWindowOfWidth(380)->id;
  settledShot([&] { return shotOf(popupID, "everyday-popup-no-program"); });
  ASSERT_NO_FATAL_FAILURE(pressIn("popup", 380, "#actions .btn[data-action=\"folder\"]"));
  EXPECT_TRUE(fileManager.WaitForCall("ShowItems", 2, 20s));
  EXPECT_TRUE(waitFor([] { return !shownWindowOfWidth(380).has_value(); }, 20s));
}

// The darkest and lightest of a few pixels across a window's screenshot: a dark dialog is dark
// over most of its face.
int darkSpots(const std::string& file, int width, int height) {
  int dark = 0;
  for (int y = height / 5; y < height; y += height / 5) {
    for (int x = width / 8; x < width; x += width / 8) {
      Rgb c = pixel(file, x, y);
      if (c.r >= 0 && c.r + c.g + c.b < 3 * 90) ++dark;
    }
  }
  return dark;
}

TEST(Everyday, DropDownsAndTheFolderPickerFollowTheProgramsLanguageAndTheme) {
  SKIP_IN_WAYLAND("presses and types through xdotool");
  MainWindow w({{"language", "fa"}, {"theme", "dark"}});
  Program& p = w.program();
  ASSERT_NO_FATAL_FAILURE(w.start());

  // The autostart folder inside Persian text reads left to right in the program's own web engine:
  // the tilde leftmost, the opening parenthesis (mirrored) to its right.
  ASSERT_TRUE(pageSays("FenwixMain.tools.settings"));
  page("FenwixMain.tools.settings('general')");
  ASSERT_TRUE(pageSays("document.querySelector('[data-path=\"startWithWindows\"]')"));
  json order = page(R"((() => {
    const hint = document.querySelector('[data-path="startWithWindows"]').closest('.switch-row').querySelector('.hint');
    const node = hint.firstChild;
    const text = node.textContent;
    const at = (i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1); return r.getBoundingClientRect(); };
    const tilde = at(text.indexOf('~')), last = at(text.indexOf('autostart') + 8), open = at(text.indexOf('(')), close = at(text.indexOf(')'));
    return [tilde.left < last.left, Math.abs(tilde.top - last.top) < 2, open.left > last.left, close.right < tilde.right];
  })())");
  EXPECT_EQ(order, json({true, true, true, true})) << "~/.config/autostart in its own order";

  // A drop-down of the settings opens as a list drawn by the page in its theme, operated with keys.
  page("FenwixMain.tools.settings('downloads')");
  ASSERT_TRUE(pageSays("document.querySelector('.set-pane[data-tab=\"downloads\"] [data-path=\"duplicateAction\"]')")) << p.Log();
  page("document.querySelector('[data-path=\"duplicateAction\"]').scrollIntoView({block: 'center'})");
  std::this_thread::sleep_for(300ms);
  w.click("[data-path=\"duplicateAction\"]");
  ASSERT_TRUE(pageSays("document.querySelector('.menu.listbox')"));
  EXPECT_EQ(page("getComputedStyle(document.querySelector('.menu.listbox')).backgroundColor"), "rgb(15, 20, 31)");
  Rect list = w.rectOf(".menu.listbox");
  settledShot([&] { return w.shot("everyday-dropdown-settings-fa-dark"); });
  EXPECT_GT(list.h, 60);
  keys("Down Return");
  EXPECT_TRUE(pageSays("FenwixMain.state.settings.duplicateAction === 'overwrite'")) << p.Log();
  page("document.querySelector('.modal-x').click()");

  // The add dialog's connection picker: a visible label and a list in the page.
  ASSERT_TRUE(debugClient().Post("/add", R"({"url": "https://files.example/a.zip"})", "application/json"));
  ASSERT_TRUE(waitFor([] { return shownWindowOfWidth(600).has_value(); }, 30s)) << p.Log();
  ASSERT_TRUE(windowSays("add", "document.getElementById('connections') && document.fonts.status === 'loaded' && !FenwixAddPage.state.probing"));
  std::this_thread::sleep_for(700ms);  // the window takes the height of its notes
  EXPECT_EQ(pageOf("add", "document.querySelector('.conn-label').textContent"), "تعداد اتصال");
  EXPECT_EQ(pageOf("add", "document.getElementById('connections').textContent"), "۸");
  const std::string dialog = shownWindowOfWidth(600)->id;
  ASSERT_NO_FATAL_FAILURE(pressIn("add", 600, "#connections"));
  ASSERT_TRUE(windowSays("add", "document.querySelector('.menu.listbox')")) << shotOf(dialog, "everyday-dropdown-add-unopened");
  settledShot([&] { return shotOf(dialog, "everyday-dropdown-add-fa-dark"); });
  run("xdotool windowfocus --sync " + dialog + " key Escape 2>&1");
  ASSERT_TRUE(windowSays("add", "!document.querySelector('.menu.listbox')"));

  // The folder picker: Persian, right to left, dark, its accept button "انتخاب پوشه".
  pageOf("add", "document.getElementById('browse').click()");
  ASSERT_TRUE(waitFor([&] { return p.Log().find("picker: folder") != std::string::npos; }, 20s)) << p.Log();
  EXPECT_NE(p.Log().find("picker: folder \"انتخاب پوشه‌ی ذخیره\", accept \"انتخاب پوشه\", fa, dark"), std::string::npos) << p.Log();
  std::string picker;
  ASSERT_TRUE(waitFor([&] { return !(picker = windowTitled("انتخاب پوشه")).empty(); }, 20s)) << run("xwininfo -root -tree");
  std::this_thread::sleep_for(1500ms);
  const std::string file = settledShot([&] { return shotOf(picker, "everyday-folder-picker-fa-dark"); });
  std::string size = run("identify -format '%w %h' " + file + " 2>/dev/null");
  int width = 0, height = 0;
  ASSERT_EQ(sscanf(size.c_str(), "%d %d", &width, &height), 2) << size;
  EXPECT_GE(darkSpots(file, width, height), 20) << "the picker is drawn dark, as the program is";
  run("xdotool windowfocus --sync " + picker + " key Escape 2>&1");
  EXPECT_TRUE(waitFor([&] { return windowTitled("انتخاب پوشه").empty(); }, 20s));
}

}  // namespace
}  // namespace desktoptest
