// The clipboard monitor on the real clipboard of a virtual display: another program copies text,
// the monitor decides within a second or two. A dialog that opens shows up as the next dialog id
// answering its init channel.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/channels/harness.h"
#include "win/clipboard.h"

// Handed to posix_spawn, so the other program gets this process's environment and with it the
// settings that name the shared display.
extern char** environ;

namespace apptest {
namespace {

using namespace std::chrono_literals;

// The monitor's one-second rhythm, twice over, plus slack for a loaded machine.
constexpr auto Quiet = 3s;

// Another program that owns the clipboard while it lives.
class Owner {
 public:
  // Returns only once the clipboard has changed hands: the sequence number is read before the
  // spawn and must differ afterwards. A hanging owner never hands over its text, so for it the new
  // number alone counts.
  explicit Owner(const std::string& text, bool hang = false) {
    uint64_t before = win::ClipboardSequence();
    std::vector<std::string> args = {CLIPBOARD_OWNER_PATH, text};
    if (hang) args.push_back("--hang");
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so they are gathered after the last push_back;
    // a later one could move the strings.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, CLIPBOARD_OWNER_PATH, nullptr, nullptr, argv.data(), environ), 0);
    EXPECT_TRUE(waitFor(
        [&] { return win::ClipboardSequence() != before && (hang || win::ClipboardText() == text); }, 20s))
        << "the other program took the clipboard";
  }
  ~Owner() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Starts the monitor and lets it take its first look.
void startMonitor(AppHarness& h) {
  // The watch runs as a task of its own, leaving the scenario free to copy text meanwhile.
  h.App().spawn([&h] { h.App().watchClipboard(); });
  std::this_thread::sleep_for(1500ms);
}

// Until a dialog with this id exists its init channel answers null, so asking again and again
// doubles as waiting for the dialog.
bool opens(AppHarness& h, const std::string& channel, int64_t id) {
  return waitFor([&] { return !h.Ask(channel, {id}).Value.is_null(); }, 20s);
}

TEST(ClipboardMonitor, CopiedDownloadLinkOpensAnAddDialogOnce) {
  AppHarness h;
  h.Run([&] {
    startMonitor(h);
    auto first = std::make_unique<Owner>("  https://files.example/movie.mp4\n");
    ASSERT_TRUE(opens(h, "add:init", 1));
    json payload = h.Ask("add:init", {1}).Value["payload"];
    EXPECT_EQ(payload["url"], "https://files.example/movie.mp4");
    EXPECT_EQ(payload["source"], "clipboard");

    // The second owner takes over while the first still lives, so the clipboard never falls empty
    // in between. Its sequence number is new and only the text is the same, which must not open
    // dialog 2.
    Owner again("  https://files.example/movie.mp4\n");
    first.reset();
    std::this_thread::sleep_for(Quiet);
    EXPECT_TRUE(h.Ask("add:init", {2}).Value.is_null()) << "the same text copied again";
  });
}

TEST(ClipboardMonitor, WebPageLinksAreIgnoredUnlessAListHoldsADownload) {
  AppHarness h;
  h.Run([&] {
    startMonitor(h);
    {
      Owner page("https://site.example/article");
      std::this_thread::sleep_for(Quiet);
    }
    {
      Owner pages("https://site.example/a https://site.example/b");
      std::this_thread::sleep_for(Quiet);
    }
    // Any dialog opened so far would have id 1, so null from both channels shows that neither kind
    // appeared for the single link or the pair.
    EXPECT_TRUE(h.Ask("add:init", {1}).Value.is_null());
    EXPECT_TRUE(h.Ask("batch:init", {1}).Value.is_null());

    // One file link among the lines is enough to open the batch, and the page link then comes
    // along: two items, not one.
    Owner list("https://site.example/a\nhttps://files.example/b.zip");
    ASSERT_TRUE(opens(h, "batch:init", 1));
    json init = h.Ask("batch:init", {1}).Value;
    EXPECT_EQ(init["payload"]["fromList"], true);
    EXPECT_EQ(init["items"].size(), 2u);
  });
}

TEST(ClipboardMonitor, TextThisProgramCopiedOpensNothing) {
  AppHarness h;
  h.Run([&] {
    startMonitor(h);
    EXPECT_EQ(h.Ask("ui:copyText", {"https://files.example/copied.zip"}).Value, json(nullptr));
    EXPECT_TRUE(waitFor([] { return win::ClipboardText() == "https://files.example/copied.zip"; }, 10s));
    // The link can still be read on request; only the monitor keeps quiet about the program's own
    // copies.
    EXPECT_EQ(h.Ask("ui:clipboardUrl").Value, "https://files.example/copied.zip");

    engine::AddRequest req;
    req.URL = "https://files.example/other.iso";
    req.Dir = h.Downloads();
    req.Type = engine::DownloadType::HTTP;
    std::string id = h.App().Manager().Add(req).first;
    h.Ask("dl:copyUrl", {id});
    EXPECT_TRUE(waitFor([] { return win::ClipboardText() == "https://files.example/other.iso"; }, 10s));
    std::this_thread::sleep_for(Quiet);
    EXPECT_TRUE(h.Ask("add:init", {1}).Value.is_null());
  });
}

TEST(ClipboardMonitor, LinkCopiedWhileSwitchedOffOpensOnceSwitchedOn) {
  AppHarness h;
  h.Run([&] {
    startMonitor(h);
    // The outer braces are the argument array, the next pair the settings object. With one pair
    // fewer the object itself would be sent as the arguments.
    h.Ask("settings:set", {{{"clipboardMonitor", false}}});
    Owner link("https://files.example/later.mp3");
    std::this_thread::sleep_for(Quiet);
    EXPECT_TRUE(h.Ask("add:init", {1}).Value.is_null());
    // `link` still owns the clipboard here, so switching on is enough to open the dialog without a
    // new copy.
    h.Ask("settings:set", {{{"clipboardMonitor", true}}});
    ASSERT_TRUE(opens(h, "add:init", 1));
    EXPECT_EQ(h.Ask("add:init", {1}).Value["payload"]["url"], "https://files.example/later.mp3");
  });
}

TEST(ClipboardMonitor, OwnerThatDoesNotAnswerIsSkippedWithALogLine) {
  AppHarness h;
  h.Run([&] {
    startMonitor(h);
    Owner hung("https://files.example/hung.zip", true);
    EXPECT_TRUE(waitFor(
        [&] {
          return readFile(h.DataDir() + "/error.log").find("clipboard: the program that copied the text did not answer") !=
                 std::string::npos;
        },
        15s));
    EXPECT_TRUE(h.Ask("add:init", {1}).Value.is_null());
    EXPECT_EQ(h.Ask("ui:clipboardUrl").Value, "") << "a clipboard that cannot be read holds no link";
  });
}

// The monitor is not started: the channel reads the clipboard itself. Outer white space is
// trimmed, a space within the link makes the answer empty, and the scheme keeps its capitals.
TEST(ClipboardMonitor, ClipboardLinkIsOneTrimmedWebLink) {
  AppHarness h;
  h.Run([&] {
    {
      Owner padded("\t https://files.example/a b.zip \n");
      EXPECT_EQ(h.Ask("ui:clipboardUrl").Value, "") << "white space inside";
    }
    Owner link(" HTTPS://files.example/a.zip \n");
    EXPECT_EQ(h.Ask("ui:clipboardUrl").Value, "HTTPS://files.example/a.zip");
  });
}

}  // namespace
}  // namespace apptest
