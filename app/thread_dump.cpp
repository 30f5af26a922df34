#include "app/thread_dump.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace app {
namespace {

constexpr int kMaxFrames = 96;
// Threads asked at the same time; a process with more threads is asked in batches.
constexpr size_t kSlots = 64;
constexpr auto kAnswerTime = std::chrono::milliseconds(200);

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4,
              "slot states double as futex words");

// A slot's state word is (generation << 2) | phase. The asking thread opens a slot for one thread
// and one generation; the handler claims it (open → writing), fills it and marks it done. The
// asking thread gives up on an open slot by setting it idle, so a handler that runs later finds a
// state it does not expect and leaves the slot alone.
enum Phase : uint32_t { kIdle = 0, kOpen = 1, kWriting = 2, kDone = 3 };

struct Slot {
  std::atomic<uint32_t> state{kIdle};
  int count = 0;
  void* frames[kMaxFrames];
};

Slot slots[kSlots];
// Bumped after every answer; the asking thread sleeps on it.
std::atomic<uint32_t> answers{0};
std::atomic<uint32_t> generation{0};
// One whole-process dump at a time. Taken by nothing else, so no order with other locks.
std::mutex dumpMutex;
std::once_flag installOnce;

int dumpSignal() { return SIGRTMIN + 5; }

uint32_t* futexWord(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

void futexWake(std::atomic<uint32_t>& a) {
  syscall(SYS_futex, futexWord(a), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void futexWait(std::atomic<uint32_t>& a, uint32_t seen, std::chrono::nanoseconds within) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(within.count() / 1000000000);
  ts.tv_nsec = static_cast<long>(within.count() % 1000000000);
  syscall(SYS_futex, futexWord(a), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
}

// Where the signal interrupted the thread, so the handler's own frames can be left out.
void* interruptedAt(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

// Async-signal-safe only: no allocation, no locks.
void answer(const siginfo_t* info, void* context) {
  auto value = reinterpret_cast<uintptr_t>(info->si_value.sival_ptr);
  size_t index = value & 0xff;
  auto open = static_cast<uint32_t>(value >> 8);
  if (index >= kSlots) return;
  Slot& slot = slots[index];
  if (slot.state.load(std::memory_order_acquire) != open) return;

  void* raw[kMaxFrames + 16];
  int n = backtrace(raw, static_cast<int>(std::size(raw)));
  int first = 0;
  void* pc = interruptedAt(context);
  for (int i = 0; i < n; ++i) {
    if (raw[i] == pc) {
      first = i;
      break;
    }
  }

  uint32_t expected = open;
  uint32_t base = open & ~3u;
  if (!slot.state.compare_exchange_strong(expected, base | kWriting, std::memory_order_acquire)) return;
  int count = std::min(n - first, kMaxFrames);
  for (int i = 0; i < count; ++i) slot.frames[i] = raw[first + i];
  slot.count = count;
  slot.state.store(base | kDone, std::memory_order_release);
  answers.fetch_add(1, std::memory_order_release);
  futexWake(answers);
}

void onDumpSignal(int, siginfo_t* info, void* context) {
  int savedErrno = errno;
  // Only our own queued requests; a stray signal from outside carries no slot.
  if (info->si_code == SI_QUEUE && info->si_pid == getpid()) answer(info, context);
  errno = savedErrno;
}

bool handlerInPlace() {
  struct sigaction current {};
  if (sigaction(dumpSignal(), nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onDumpSignal;
}

struct ThreadStack {
  pid_t tid = 0;
  std::string name;
  bool caller = false;
  bool answered = false;
  bool gone = false;
  // The first address is where the thread was interrupted rather than a return address.
  bool exactFirst = false;
  std::vector<void*> frames;
};

std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

std::string threadName(pid_t tid) {
  std::string name = readSmallFile("/proc/self/task/" + std::to_string(tid) + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

std::vector<pid_t> listThreads() {
  std::vector<pid_t> tids;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return tids;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long tid = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && tid > 0) tids.push_back(static_cast<pid_t>(tid));
  }
  closedir(dir);
  std::sort(tids.begin(), tids.end());
  return tids;
}

// True when an earlier request still waits in the thread's queue: the thread blocks the signal or
// is stuck, and another request would only pile up behind it.
bool requestPending(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigPnd:", 0) != 0) continue;
    unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (mask >> (dumpSignal() - 1)) & 1;
  }
  return false;
}

// False when the thread no longer exists (or the request could not be queued).
bool sendRequest(pid_t tid, uintptr_t value) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = dumpSignal();
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_ptr = reinterpret_cast<void*>(value);
  return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, dumpSignal(), &info) == 0;
}

// Asks up to kSlots threads at once and waits at most kAnswerTime for all of them.
void askBatch(const std::vector<ThreadStack*>& batch) {
  uint32_t base = (generation.fetch_add(1, std::memory_order_relaxed) + 1) << 2;
  std::vector<bool> asked(batch.size(), false);
  for (size_t i = 0; i < batch.size(); ++i) {
    if (requestPending(batch[i]->tid)) continue;
    slots[i].state.store(base | kOpen, std::memory_order_release);
    if (sendRequest(batch[i]->tid, (static_cast<uintptr_t>(base | kOpen) << 8) | i)) {
      asked[i] = true;
    } else {
      slots[i].state.store(kIdle, std::memory_order_relaxed);
      batch[i]->gone = errno == ESRCH;
    }
  }

  auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
  for (;;) {
    uint32_t seen = answers.load(std::memory_order_acquire);
    bool waiting = false;
    for (size_t i = 0; i < batch.size(); ++i) {
      if (asked[i] && slots[i].state.load(std::memory_order_acquire) == (base | kOpen)) waiting = true;
    }
    auto left = deadline - std::chrono::steady_clock::now();
    if (!waiting || left <= std::chrono::nanoseconds::zero()) break;
    futexWait(answers, seen, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
  }

  for (size_t i = 0; i < batch.size(); ++i) {
    if (!asked[i]) continue;
    Slot& slot = slots[i];
    uint32_t expected = base | kOpen;
    if (slot.state.compare_exchange_strong(expected, kIdle, std::memory_order_acquire)) continue;
    // Claimed: the handler is copying a few addresses and will be done at once.
    while (slot.state.load(std::memory_order_acquire) != (base | kDone)) sched_yield();
    batch[i]->answered = true;
    batch[i]->exactFirst = true;
    batch[i]->frames.assign(slot.frames, slot.frames + slot.count);
    slot.state.store(kIdle, std::memory_order_relaxed);
  }
}

// The calling thread's return addresses from `anchor` (a return address in the frame to start at)
// outwards; all of them when the anchor is not found.
std::vector<void*> ownFrames(void* anchor) {
  void* raw[kMaxFrames + 16];
  int n = backtrace(raw, static_cast<int>(std::size(raw)));
  int first = 0;
  for (int i = 0; i < n; ++i) {
    if (raw[i] == anchor) {
      first = i;
      break;
    }
  }
  int count = std::min(n - first, kMaxFrames);
  return std::vector<void*>(raw + first, raw + first + count);
}

ThreadStack callingThread(void* anchor) {
  ThreadStack t;
  t.tid = gettid();
  t.name = threadName(t.tid);
  t.caller = true;
  t.answered = true;
  t.frames = ownFrames(anchor);
  return t;
}

// Collects whole lines up to a byte limit. A first line longer than the limit is cut inside.
class LimitedText {
 public:
  explicit LimitedText(size_t maxBytes) : max_(maxBytes) {}

  bool Full() const { return full_; }

  void Line(const std::string& line) {
    if (full_) return;
    if (text_.size() + line.size() + 1 <= max_) {
      text_ += line;
      text_ += '\n';
      return;
    }
    if (text_.empty()) text_ = (line + '\n').substr(0, max_);
    full_ = true;
  }

  std::string Take() { return std::move(text_); }

 private:
  size_t max_;
  std::string text_;
  bool full_ = false;
};

std::string hex(uintptr_t v) {
  char buf[2 + 2 * sizeof v + 1];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !plain) return name;
  std::string out(plain);
  std::free(plain);
  return out;
}

std::string frameLine(size_t n, void* address, bool exact) {
  auto addr = reinterpret_cast<uintptr_t>(address);
  std::string line = "  #" + std::to_string(n) + " ";
  // A return address can lie just past the end of its function (a call that never returns), so
  // the call itself is looked up.
  Dl_info info{};
  if (addr == 0 || !dladdr(reinterpret_cast<void*>(exact ? addr : addr - 1), &info) || !info.dli_fname) {
    return line + hex(addr);
  }
  if (info.dli_sname && info.dli_saddr) {
    return line + demangled(info.dli_sname) + "+" + hex(addr - reinterpret_cast<uintptr_t>(info.dli_saddr)) +
           " (" + info.dli_fname + ")";
  }
  return line + info.dli_fname + "+" + hex(addr - reinterpret_cast<uintptr_t>(info.dli_fbase));
}

void render(LimitedText& out, const ThreadStack& t) {
  std::string header = "thread " + std::to_string(t.tid) + " (" + t.name + ")";
  if (t.caller) header += " [calling thread]";
  out.Line(header);
  if (!t.answered) {
    out.Line("  (no answer)");
    return;
  }
  for (size_t i = 0; i < t.frames.size() && !out.Full(); ++i) {
    out.Line(frameLine(i, t.frames[i], i == 0 && t.exactFirst));
  }
}

}  // namespace

void InstallThreadDump() {
  std::call_once(installOnce, [] {
    // The first backtrace() loads the unwinder; do it here, never inside the handler.
    void* warm[4];
    backtrace(warm, 4);
    struct sigaction action {};
    action.sa_sigaction = onDumpSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(dumpSignal(), &action, nullptr);
  });
}

[[gnu::noinline]] std::string DumpAllThreads(size_t maxBytes) {
  InstallThreadDump();
  std::lock_guard<std::mutex> lock(dumpMutex);
  ThreadStack self = callingThread(__builtin_return_address(0));

  std::vector<ThreadStack> threads;
  for (pid_t tid : listThreads()) {
    if (tid == self.tid) continue;
    ThreadStack t;
    t.tid = tid;
    t.name = threadName(tid);
    threads.push_back(std::move(t));
  }
  // Without our handler the signal would end the process, so then nobody is asked.
  if (handlerInPlace()) {
    for (size_t start = 0; start < threads.size(); start += kSlots) {
      std::vector<ThreadStack*> batch;
      for (size_t i = start; i < std::min(threads.size(), start + kSlots); ++i) batch.push_back(&threads[i]);
      askBatch(batch);
    }
  }
  threads.push_back(std::move(self));
  std::sort(threads.begin(), threads.end(), [](const ThreadStack& a, const ThreadStack& b) { return a.tid < b.tid; });

  LimitedText out(maxBytes);
  bool first = true;
  for (const ThreadStack& t : threads) {
    if (t.gone) continue;
    if (!first) out.Line("");
    first = false;
    render(out, t);
    if (out.Full()) break;
  }
  return out.Take();
}

[[gnu::noinline]] std::string CurrentStack(size_t maxBytes) {
  ThreadStack self = callingThread(__builtin_return_address(0));
  LimitedText out(maxBytes);
  render(out, self);
  return out.Take();
}

}  // namespace app
