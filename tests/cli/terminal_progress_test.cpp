// fenwix-get's live display as a user sees it: the real program on a pseudo-terminal of a known
// width, its output played on a small terminal model, and the same run through a pipe.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/utf8.h"
#include "tests/support/download_harness.h"
#include "tests/support/test_server.h"

namespace {

using testsrv::FileOptions;
using testsrv::TestServer;

// A terminal screen as far as fenwix-get's output needs one: printable characters (one column per
// code point) with automatic wrap at the right margin, CR, LF, cursor up (CSI n A), erase to the
// end of the line (CSI K) and erase below (CSI J). Rows scroll off nowhere: the whole output stays.
class Screen {
 public:
  explicit Screen(int width) : width_(width) {}

  // Calls `frameEnd` after every erase-below, which ends each redraw of the live block.
  template <typename F>
  void Feed(std::string_view bytes, F frameEnd) {
    for (size_t i = 0; i < bytes.size();) {
      char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        int n = 0;
        while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j]))) n = n * 10 + (bytes[j++] - '0');
        if (j >= bytes.size()) break;
        control(bytes[j], n);
        if (bytes[j] == 'J') frameEnd();
        i = j + 1;
      } else if (c == '\r') {
        col_ = 0;
        ++i;
      } else if (c == '\n') {
        ++row_;
        ++i;
      } else {
        size_t len = engine::utf8SequenceLength(bytes, i);
        if (len == 0) len = 1;
        put(std::string(bytes.substr(i, len)));
        i += len;
      }
    }
  }

  // The rows with text, each without its trailing blanks.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (const auto& cells : rows_) {
      std::string text;
      for (const std::string& cell : cells) text += cell;
      text.erase(text.find_last_not_of(' ') + 1);
      out.push_back(text);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

  int Wraps() const { return wraps_; }

 private:
  std::vector<std::string>& line() {
    if (rows_.size() <= static_cast<size_t>(row_)) rows_.resize(static_cast<size_t>(row_) + 1);
    return rows_[static_cast<size_t>(row_)];
  }
  void put(std::string cell) {
    if (col_ == width_) {  // the margin was reached and more follows
      ++wraps_;
      ++row_;
      col_ = 0;
    }
    auto& cells = line();
    if (cells.size() <= static_cast<size_t>(col_)) cells.resize(static_cast<size_t>(col_) + 1, " ");
    cells[static_cast<size_t>(col_++)] = std::move(cell);
  }
  void control(char op, int n) {
    if (op == 'A') {
      row_ = std::max(0, row_ - std::max(n, 1));
      col_ = std::min(col_, width_ - 1);
    } else if (op == 'K') {
      auto& cells = line();
      if (cells.size() > static_cast<size_t>(col_)) cells.resize(static_cast<size_t>(col_));
    } else if (op == 'J') {
      auto& cells = line();
      if (cells.size() > static_cast<size_t>(col_)) cells.resize(static_cast<size_t>(col_));
      if (rows_.size() > static_cast<size_t>(row_) + 1) rows_.resize(static_cast<size_t>(row_) + 1);
    }
  }

  int width_;
  int row_ = 0, col_ = 0;
  int wraps_ = 0;
  std::vector<std::vector<std::string>> rows_;
};

struct Output {
  int exitCode = -1;
  std::string output;
};

// Runs fenwix-get with its output on a pseudo-terminal `width` columns wide, or on a pipe when
// `width` is 0.
Output runGet(const std::vector<std::string>& args, int width) {
  int fd = -1;
  pid_t pid;
  if (width > 0) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = 40;
    pid = forkpty(&fd, nullptr, nullptr, &ws);
  } else {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
    } else {
      close(fds[1]);
      fd = fds[0];
    }
  }
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(FENWIX_GET_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Output run;
  if (pid < 0) return run;
  char buf[4096];
  ssize_t n;
  // A pseudo-terminal reports EIO once the program has ended and closed its side.
  while ((n = read(fd, buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

int columns(const std::string& s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Two downloads slow enough for several redraws. Each frame on screen shows the messages so far
// and below them one line per running download with its bar, then the total; nothing is left of
// earlier frames and no line wraps. The last screen holds the messages and the summary only.
TEST(FenwixGetTerminal, OneLivePerDownloadRedrawnInPlaceWithinTheWidth) {
  TestServer srv;
  FileOptions slow;
  slow.bytesPerSecond = 1 << 20;  // per connection
  srv.SetGenerated("/first.bin", 4 << 20, slow);
  srv.SetGenerated("/second.bin", 4 << 20, slow);
  std::string dir = testsrv::TempDir("get-terminal");
  const int width = 72;
  Output run = runGet({"-x", "2", "-d", dir, "--data", dir + "/.state", srv.URL("/first.bin"), srv.URL("/second.bin")}, width);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  Screen screen(width);
  int frames = 0, framesWithAPartBar = 0;
  std::string bad;
  screen.Feed(run.output, [&] {
    ++frames;
    std::vector<std::string> rows = screen.Rows();
    int totals = 0;
    std::vector<std::string> live;
    for (const std::string& row : rows) {
      if (columns(row) > width - 1) bad += "too wide: " + row + "\n";
      if (startsWith(row, "total ")) ++totals;
      if (row.find(" conn") != std::string::npos) live.push_back(row);
    }
    if (totals > 1) bad += "an earlier frame is still on screen:\n" + testing::PrintToString(rows) + "\n";
    if (!live.empty() && (rows.empty() || !startsWith(rows.back(), "total "))) {
      bad += "the live lines do not end with the total:\n" + testing::PrintToString(rows) + "\n";
    }
    for (const std::string& row : live) {
      size_t open = row.find('['), close = row.find(']');
      if (open == std::string::npos || close == std::string::npos) {
        bad += "no bar at " + std::to_string(width) + " columns: " + row + "\n";
        continue;
      }
      std::string bar = row.substr(open + 1, close - open - 1);
      if (bar.find('#') != std::string::npos && bar.find('.') != std::string::npos) ++framesWithAPartBar;
    }
  });
  EXPECT_EQ(bad, "");
  EXPECT_EQ(screen.Wraps(), 0);
  EXPECT_GE(frames, 2) << run.output;
  EXPECT_GE(framesWithAPartBar, 1) << "a bar part way along was seen";

  std::vector<std::string> last = screen.Rows();
  ASSERT_EQ(last.size(), 3u) << testing::PrintToString(last);
  std::sort(last.begin(), last.begin() + 2);
  EXPECT_TRUE(startsWith(last[0], "done    first.bin  4.0 MiB")) << last[0];
  EXPECT_TRUE(startsWith(last[1], "done    second.bin  4.0 MiB")) << last[1];
  EXPECT_EQ(last[2], "2 completed, 0 failed");

  // Through a pipe: plain lines, no terminal controls.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Output plain = runGet({"-x", "2", "-d", dir, "--data", dir + "/.state", srv.URL("/first.bin")}, 0);
  EXPECT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_EQ(plain.output.find('\x1b'), std::string::npos) << plain.output;
  EXPECT_EQ(plain.output.find('\r'), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("done    first.bin"), std::string::npos) << plain.output;
  std::filesystem::remove_all(dir);
}

}  // namespace
