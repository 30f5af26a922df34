// The native-messaging host's handling of what a browser writes to it: one table of inputs, each
// through real pipes as the browser gives them, with what the host answers, whether it starts the
// program, and how much of the input it left unread.
#include "app/browser_host/native_messaging.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {
namespace {

using nlohmann::json;

std::string lengthBytes(uint32_t n) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &n, 4);
  return out;
}

std::string message(const std::string& body) { return lengthBytes(static_cast<uint32_t>(body.size())) + body; }

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

struct Served {
  int Status = -1;
  std::string Reply;   // the framed answer as written
  std::string Unread;  // what was left in the input
  int Starts = 0;
};

// Gives `input` to the host on a pipe whose writing end is then closed, as a browser does after
// its one message.
Served serve(const std::string& input, const std::string& startError = "") {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  Served s;
  s.Status = serveHostRequest(in[0], out[1], [&] {
    ++s.Starts;
    return startError;
  });
  ::close(out[1]);
  s.Reply = drain(out[0]);
  s.Unread = drain(in[0]);
  ::close(in[0]);
  ::close(out[0]);
  return s;
}

// The JSON of a framed answer; fails the test when the frame's length is not the body's.
json answerOf(const std::string& framed) {
  if (framed.size() < 4) return nullptr;
  uint32_t length = 0;
  std::memcpy(&length, framed.data(), 4);
  EXPECT_EQ(length, framed.size() - 4);
  return json::parse(framed.substr(4), nullptr, false);
}

const std::string start = R"({"type":"start"})";

struct Case {
  const char* name;
  std::string input;
  std::string startError;
  json answer;  // null: no answer at all
  int starts;
  size_t unread;
};

TEST(NativeHostMessages, AnswersEachKindOfInput) {
  // A start request padded with spaces to the largest body the host reads.
  const std::string longest = start + std::string(MaxHostRequestBytes - start.size(), ' ');
  const std::string oversizedBody = longest + " ";
  const std::vector<Case> cases = {
      {"start", message(start), "", {{"ok", true}}, 1, 0},
      {"start that fails", message(start), "cannot start /x/fenwix: No such file or directory",
       {{"ok", false}, {"error", "cannot start /x/fenwix: No such file or directory"}}, 1, 0},
      {"longest body read", message(longest), "", {{"ok", true}}, 1, 0},
      {"oversized: refused unread", message(oversizedBody), "", {{"ok", false}, {"error", "too large"}}, 0, oversizedBody.size()},
      {"4 GiB announced, nothing sent", lengthBytes(0xFFFFFFFFu), "", {{"ok", false}, {"error", "too large"}}, 0, 0},
      {"only a second message is left unread", message(start) + message(start), "", {{"ok", true}}, 1, start.size() + 4},
      {"length cut short", lengthBytes(16).substr(0, 2), "", {{"ok", false}, {"error", "cut short"}}, 0, 0},
      {"body cut short", lengthBytes(40) + start, "", {{"ok", false}, {"error", "cut short"}}, 0, 0},
      {"nothing at all", "", "", nullptr, 0, 0},
      {"empty body", message(""), "", {{"ok", false}, {"error", "malformed"}}, 0, 0},
      {"not JSON", message("{\"type\":\"start\""), "", {{"ok", false}, {"error", "malformed"}}, 0, 0},
      {"not an object", message(R"(["start"])"), "", {{"ok", false}, {"error", "malformed"}}, 0, 0},
      {"no type", message(R"({"start":true})"), "", {{"ok", false}, {"error", "unknown request"}}, 0, 0},
      {"another type", message(R"({"type":"open","url":"file:///etc/passwd"})"), "", {{"ok", false}, {"error", "unknown request"}}, 0, 0},
      {"type of the wrong kind", message(R"({"type":1})"), "", {{"ok", false}, {"error", "unknown request"}}, 0, 0},
      {"invalid UTF-8 in the start error", message(start), "cannot start /x/\xff\xfe", {{"ok", false}, {"error", "cannot start /x/\xef\xbf\xbd\xef\xbf\xbd"}}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Served s = serve(c.input, c.startError);
    if (c.answer.is_null()) {
      EXPECT_EQ(s.Reply, "");
    } else {
      EXPECT_EQ(answerOf(s.Reply), c.answer);
    }
    EXPECT_EQ(s.Starts, c.starts);
    EXPECT_EQ(s.Unread.size(), c.unread);
    EXPECT_EQ(s.Status, c.answer.is_object() && c.answer.value("ok", false) ? 0 : 1);
  }
}

// The built program speaks the same protocol on its standard input and output, and a request it
// refuses starts nothing.
TEST(NativeHostMessages, ProgramAnswersOnItsStandardOutput) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl(FENWIX_BROWSER_HOST, FENWIX_BROWSER_HOST, "chrome-extension://eepbdpcdgolfkkjmckaicfmjibjppinp/", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const std::string request = message(R"({"type":"hello"})");
  ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::close(in[1]);
  const std::string reply = drain(out[0]);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(answerOf(reply), (json{{"ok", false}, {"error", "unknown request"}}));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace app
