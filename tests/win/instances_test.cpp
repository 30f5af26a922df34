// Messages between copies over real Unix sockets; every test runs in a fresh runtime folder.
#include "win/instances.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of one delivered message, so a test can examine it without holding the inbox's lock.
struct Message {
  uint32_t tag;
  std::string text;
};

// When the handler calls the answer function: before it returns, from a thread of its own 300 ms
// later, or not at all.
enum class Answer { AtOnce, Later, Never };

// Collects what a listener receives and answers as told. Declare it before the listener: the
// handler refers to it.
class Inbox {
 public:
  explicit Inbox(Answer mode = Answer::AtOnce) : mode_(mode) {}
  // The delayed threads write to answered_, so they must end before the members do. The loop takes
  // no lock and relies on the listener, declared after the inbox, being gone already.
  ~Inbox() {
    for (auto& t : later_) t.join();
  }

  // The message is stored before the answer is given, so a sender that has its answer already
  // finds the message in Count(). The returned function holds a bare pointer to this inbox.
  win::InstanceListener::Handler Handler() {
    return [this](uint32_t tag, std::string text, std::function<void()> answer) {
      std::lock_guard lock(mu_);
      messages_.push_back({tag, std::move(text)});
      if (mode_ == Answer::AtOnce) answer();
      if (mode_ == Answer::Later) {
        later_.emplace_back([this, answer] {
          std::this_thread::sleep_for(300ms);
          // Set before answer(), so that a sender woken by the answer already reads true.
          answered_ = true;
          answer();
        });
      }
      changed_.notify_all();
    };
  }

  // The n-th message (from 0), waiting a little for it.
  std::optional<Message> At(size_t n) {
    std::unique_lock lock(mu_);
    // The condition is about the size, not the wake-up, so a message that came before the call is
    // returned at once. After 5 s without one the result is empty.
    changed_.wait_for(lock, 5s, [&] { return messages_.size() > n; });
    return n < messages_.size() ? std::optional(messages_[n]) : std::nullopt;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return messages_.size();
  }
  bool Answered() const { return answered_; }

 private:
  Answer mode_;
  std::mutex mu_;  // guards messages_ and later_
  std::condition_variable changed_;
  std::vector<Message> messages_;
  std::vector<std::thread> later_;
  std::atomic<bool> answered_{false};
};

// A raw client socket, for what the program's own sender never does.
class RawClient {
 public:
  explicit RawClient(const std::string& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is left alone, so the path stays terminated even
    // when it is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool Connected() const { return connected_; }
  // MSG_NOSIGNAL keeps a write to a connection the listener has closed from ending the test with
  // SIGPIPE. The result is ignored, as Reply() shows the outcome.
  void Send(const std::string& bytes) {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // What the listener answers before it closes: "1", or "" when it closes without a word.
  std::string Reply() {
    pollfd p{fd_, POLLIN, 0};
    // A listener that still holds the connection after 5 s gives "(no reply)", which no test can
    // mistake for the "" of a closed one.
    if (::poll(&p, 1, 5000) != 1) return "(no reply)";
    char c;
    return ::recv(fd_, &c, 1, 0) == 1 ? std::string(1, c) : std::string();
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Builds the 8 bytes before the text: tag, then length, each with its lowest byte first. A length
// of 10 becomes 0a 00 00 00.
std::string Header(uint32_t tag, uint32_t length) {
  std::string h(8, '\0');
  for (int i = 0; i < 4; ++i) {
    h[i] = static_cast<char>(tag >> (8 * i));
    h[4 + i] = static_cast<char>(length >> (8 * i));
  }
  return h;
}

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    // saved_ stays empty when the variable was not set, so that TearDown removes it again instead
    // of setting it to "".
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    char pattern[] = "/tmp/fenwix-ipc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime_);
  }

  std::string Folder() const { return runtime_ + "/fenwix"; }
  // Where a listener's socket is expected: key "Fenwix-k" gives fenwix/Fenwix-k.sock in the
  // runtime folder.
  std::string SocketOf(const std::string& key) const { return Folder() + "/" + key + ".sock"; }

  // The caller owns the listener, and destroying it frees the key. A failed start is only
  // recorded, since ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<win::InstanceListener> Listen(const std::string& key, Inbox& inbox) {
    auto listener = win::InstanceListener::Start(key, inbox.Handler());
    EXPECT_TRUE(listener.Ok()) << key << ": " << listener.Err.Text();
    return std::move(listener.Value);
  }

  // What a crashed copy leaves behind: a bound socket file that nobody listens on.
  void LeaveStaleSocket(const std::string& key) {
    // This call also creates the folder, without which bind would have nowhere to put the socket
    // file.
    ASSERT_FALSE(win::InstanceFolder().empty());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, SocketOf(key).c_str(), sizeof addr.sun_path - 1);
    // bind creates the file and closing the descriptor does not remove it. As listen was never
    // called, connecting to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }

  std::string runtime_;
  std::optional<std::string> saved_;
};

TEST_F(Instances, AbsentOrCrashedCopyIsNotFound) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale socket" : "no socket");
    std::string key = stale ? "Fenwix-stale" : "Fenwix-none";
    if (stale) LeaveStaleSocket(key);
    EXPECT_FALSE(win::FindInstance(key, "show"));
    EXPECT_TRUE(win::OtherInstances("Fenwix-own").empty());

    // The key must still be usable: in the stale pass the listener has to take over a path where a
    // socket file already lies.
    Inbox inbox;
    auto listener = Listen(key, inbox);
    EXPECT_TRUE(win::FindInstance(key, "show"));
    ASSERT_TRUE(inbox.At(0));
    EXPECT_EQ(inbox.At(0)->text, "show");
  }
}

TEST_F(Instances, DeliversTagAndText) {
  Inbox inbox;
  auto listener = Listen("Fenwix-k", inbox);
  struct Case {
    uint32_t tag;
    std::string sent, received;
  };
  // The text ends at the first null: of the 9 bytes "show", null, "tail" only "show" arrives. The
  // explicit 9 is needed, as a plain literal would stop at the null too. The last case is the
  // longest text allowed and must arrive whole.
  const Case cases[] = {
      {win::CopyDataOpen, "https://例え.jp/файл ä.zip", "https://例え.jp/файл ä.zip"},
      {win::CopyDataOpen, std::string("show\0tail", 9), "show"},
      {win::CopyDataQuit, "quit", "quit"},
      {win::CopyDataOpen, std::string(win::MaxCopyDataBytes, 'x'),
       std::string(win::MaxCopyDataBytes, 'x')},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    if (c.tag == win::CopyDataOpen)
      EXPECT_TRUE(win::FindInstance("Fenwix-k", c.sent));
    else
      win::sendCopyData("Fenwix-k", c.tag, c.sent);
    // n moves on with each case, so a lost or doubled message would also upset the cases after it.
    auto got = inbox.At(n++);
    ASSERT_TRUE(got) << c.received.substr(0, 40);
    EXPECT_EQ(got->tag, c.tag);
    EXPECT_EQ(got->text, c.received);
  }
}

TEST_F(Instances, OneListenerPerKey) {
  Inbox inbox;
  auto first = Listen("Fenwix-k", inbox);
  struct stat st;
  ASSERT_EQ(::lstat(SocketOf("Fenwix-k").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The second start must fail and leave the first listener's socket working, which the next call
  // checks.
  const base::Error error = win::InstanceListener::Start("Fenwix-k", inbox.Handler()).Err;
  EXPECT_NE(error.Text().find("running"), std::string::npos) << error.Text();
  EXPECT_TRUE(win::FindInstance("Fenwix-k", "still first"));

  first.reset();
  EXPECT_FALSE(fs::exists(SocketOf("Fenwix-k")));
  EXPECT_FALSE(win::FindInstance("Fenwix-k", "gone"));
  auto second = Listen("Fenwix-k", inbox);
  EXPECT_TRUE(win::FindInstance("Fenwix-k", "second"));
}

TEST_F(Instances, OtherInstancesListsLiveCopiesOnly) {
  Inbox a, b, c;
  auto la = Listen("Fenwix-a", a);
  auto lb = Listen("Fenwix-b", b);
  auto lc = Listen("Fenwix-c", c);
  LeaveStaleSocket("Fenwix-d");

  auto others = win::OtherInstances("Fenwix-a");
  // The order of the result is not part of what is tested.
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::string>{"Fenwix-b", "Fenwix-c"}));

  // The probes were not messages.
  EXPECT_TRUE(win::FindInstance("Fenwix-b", "show"));
  // The one message is the "show" just sent; a probe taken for a message would make it 2.
  EXPECT_EQ(b.Count(), 1u);
  EXPECT_EQ(c.Count(), 0u);
}

TEST_F(Instances, LateOrMissingAnswerEndsTheWait) {
  for (Answer mode : {Answer::Later, Answer::Never}) {
    SCOPED_TRACE(mode == Answer::Later ? "answers later" : "never answers");
    Inbox inbox(mode);
    auto listener = Listen("Fenwix-k", inbox);
    // A delivered message counts as found even when no answer comes. The wait must outlast the 300
    // ms of the late answer, yet end by itself when there is none.
    EXPECT_TRUE(win::FindInstance("Fenwix-k", "show"));
    EXPECT_EQ(inbox.Count(), 1u);
    EXPECT_EQ(inbox.Answered(), mode == Answer::Later);
  }
}

TEST_F(Instances, StalledSendersDoNotBlockOthers) {
  Inbox inbox;
  auto listener = Listen("Fenwix-k", inbox);
  RawClient silent(SocketOf("Fenwix-k")), partialHeader(SocketOf("Fenwix-k")),
      partialText(SocketOf("Fenwix-k"));
  ASSERT_TRUE(silent.Connected() && partialHeader.Connected() && partialText.Connected());
  // Three ways to stall: nothing sent, 3 of the 8 header bytes, and 2 of 10 announced text bytes.
  partialHeader.Send(Header(win::CopyDataOpen, 4).substr(0, 3));
  partialText.Send(Header(win::CopyDataOpen, 10) + "ab");

  EXPECT_TRUE(win::FindInstance("Fenwix-k", "next"));
  ASSERT_TRUE(inbox.At(0));
  EXPECT_EQ(inbox.At(0)->text, "next");

  // After their read deadline the listener closes them without an answer.
  EXPECT_EQ(silent.Reply(), "");
  EXPECT_EQ(partialHeader.Reply(), "");
  EXPECT_EQ(partialText.Reply(), "");
  EXPECT_EQ(inbox.Count(), 1u);
}

TEST_F(Instances, OverlongMessageIsRefused) {
  Inbox inbox;
  auto listener = Listen("Fenwix-k", inbox);
  RawClient client(SocketOf("Fenwix-k"));
  ASSERT_TRUE(client.Connected());
  // The announced length is one byte over the limit, though the text that follows is short.
  client.Send(Header(win::CopyDataOpen, win::MaxCopyDataBytes + 1) + "https://example.com/");
  EXPECT_EQ(client.Reply(), "");

  RawClient fitting(SocketOf("Fenwix-k"));
  fitting.Send(Header(win::CopyDataQuit, 4) + "quit");
  EXPECT_EQ(fitting.Reply(), "1");
  // Only "quit" was counted, so the refused message never reached the handler.
  EXPECT_EQ(inbox.Count(), 1u);
}

TEST_F(Instances, UnusableKeysAreRefused) {
  // An empty name, a path leading out of the folder, a null inside the key, and 120 characters,
  // more than the 108 bytes Linux has for a socket path.
  const std::string keys[] = {"", "../up", std::string("k\0x", 3), std::string(120, 'k')};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    Inbox inbox;
    EXPECT_TRUE(win::InstanceListener::Start(key, inbox.Handler()).Err);
    EXPECT_FALSE(win::FindInstance(key, "show"));
  }
}

TEST_F(Instances, FolderMustBePrivate) {
  EXPECT_EQ(win::InstanceFolder(), Folder());
  struct stat st;
  ASSERT_EQ(::lstat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Clears the path so that each case below can put its own obstacle there.
  fs::remove(Folder());

  const std::pair<const char*, std::function<void()>> unsafe[] = {
      {"symlink",
       [&] {
         fs::create_directory(runtime_ + "/elsewhere");
         // The target has the right mode, so the link itself is the only ground for refusal.
         fs::permissions(runtime_ + "/elsewhere", fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(runtime_ + "/elsewhere", Folder());
       }},
      {"open to others",
       [&] {
         fs::create_directory(Folder());
         // Mode 0701, one bit more than the accepted 0700; replace sets it whatever the umask is.
         fs::permissions(Folder(), fs::perms::owner_all | fs::perms::others_exec,
                         fs::perm_options::replace);
       }},
      {"a file",
       [&] {
         std::FILE* f = std::fopen(Folder().c_str(), "w");
         std::fclose(f);
       }},
  };
  for (const auto& [name, make] : unsafe) {
    SCOPED_TRACE(name);
    make();
    EXPECT_EQ(win::InstanceFolder(), "");
    Inbox inbox;
    EXPECT_TRUE(win::InstanceListener::Start("Fenwix-k", inbox.Handler()).Err);
    // Removes the link and not its target, and works just as well for the empty folder and the
    // file.
    fs::remove(Folder());
  }
}

}  // namespace
