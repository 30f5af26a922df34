// The contracts between the manager, its downloaders and the application:
//   `Settings`   — the engine's read-only projection of the user settings, fetched afresh each time;
//   `Env`        — what the manager gives each downloader (limiter, settings source, its lock and
//                  callbacks bound to one record);
//   `Events`     — what the manager raises to the application;
//   `Downloader` — the interface of the HTTP and the HLS downloader.
//
// Every callback slot may be empty; `Env::call` and `Events::emit` skip empty slots, so callers
// never test a slot themselves.
//
// Locks, outermost first: the manager's pump lock → a downloader's operation lock → the manager's
// lock (`Env::RecMu`, guarding every record) → a downloader's state lock. The manager raises events
// with its lock released; downloaders call `Env` callbacks without holding their state lock, and
// `OnStatus` without `RecMu`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/context.h"
#include "engine/names.h"
#include "engine/scheduler.h"
#include "engine/view.h"

namespace engine {

class SpeedLimiter;

// The user settings the engine reads.
struct Settings {
  int Connections = 0;    // default connections per download
  int MaxConcurrent = 0;  // downloads running at once
  int MaxPerHost = 0;     // downloads running at once from one host (the link's); 0 = no limit
  int Retries = 0;
  int TimeoutSec = 0;  // inactivity time-out, seconds
  std::string UserAgent;
  OnDuplicate DuplicateAction = OnDuplicate::Rename;
  bool ResumeOnStartup = false;
};

// Calls `fn` when it is set; otherwise does nothing and answers the zero value of its result.
template <class R, class... P, class... A>
R callIfSet(const std::function<R(P...)>& fn, A&&... args) {
  if constexpr (std::is_void_v<R>) {
    if (fn) fn(std::forward<A>(args)...);
  } else {
    return fn ? fn(std::forward<A>(args)...) : R{};
  }
}

// Given by the manager to each downloader; the callbacks are bound to the downloader's record.
struct Env {
  std::shared_ptr<SpeedLimiter> Limiter;       // `Wait` after writing each chunk
  std::function<engine::Settings()> Settings;  // read on every start and retry decision
  std::mutex* RecMu = nullptr;                 // the manager's lock: held for every record access
  std::function<void(int64_t n)> OnBytes;      // n bytes arrived
  std::function<void()> OnStatus;   // the record's status/error changed; called without RecMu
  std::function<void()> OnInfo;     // name, size, type or folder changed
  std::function<void()> OnDone;     // the download completed
  std::function<void()> OnRestart;  // halted to restart from zero; the manager re-queues and starts it
  std::function<void(const std::string& name, const std::string& mime)> NameFromSite;  // server named a guessed record
  std::function<Clock::time_point()> Now;  // the steady clock; empty = Clock::now (tests drive a fake one)

  // Calls one of the slots above, e.g. `env.call(env.OnBytes, n)`; an empty slot is skipped.
  template <class Fn, class... A>
  static auto call(const Fn& slot, A&&... args) {
    return callIfSet(slot, std::forward<A>(args)...);
  }

  // Runs `fn` holding the manager's lock (when there is one) and answers what it returns.
  template <class Fn>
  auto withRecord(Fn&& fn) const {
    if (!RecMu) return fn();
    std::lock_guard lock(*RecMu);
    return fn();
  }

  // The current settings; zero values when no source is set.
  engine::Settings settings() const { return callIfSet(Settings); }
  Clock::time_point now() const { return Now ? Now() : Clock::now(); }
};

// Given by the application to the manager. Raised with the manager's lock released; a handler
// may call back into the manager.
struct Events {
  std::function<void(const TickEvent&)> Tick;
  std::function<void(const View&)> Added;
  std::function<void(const View&)> Changed;
  std::function<void(const std::vector<std::string>& ids)> Removed;
  std::function<void(const View&)> Completed;
  std::function<void(const View&)> Failed;
  std::function<void(AfterDoneAction action)> AfterDone;
  std::function<void(AfterDoneAction action)> AllDone;
  std::function<void(const std::string& what)> Scheduled;  // "started" or "stopped"
  std::function<void(Duration delay)> SaveSoon;             // write the download list within delay
  std::function<std::string(const std::string& category)> FolderFor;

  // Raises one of the slots above, e.g. `events.emit(events.Added, view)`; an empty slot is
  // skipped and a value-returning slot then answers its zero value ("" for FolderFor).
  template <class Fn, class... A>
  static auto emit(const Fn& slot, A&&... args) {
    return callIfSet(slot, std::forward<A>(args)...);
  }
};

// The interface of both downloaders. The read operations (`ActiveConnections`, `Received`,
// `Running`, `SegmentView`) are called by the manager while it holds its lock; they take only the
// downloader's own state lock and never the manager's.
class Downloader {
 public:
  virtual ~Downloader() = default;

  // Connections transferring now.
  virtual int ActiveConnections() const = 0;
  // Stops all transfers, saves progress, closes the file; returns when everything has stopped.
  // Does nothing when not running or when finishing.
  virtual void Pause() = 0;
  // Bytes received so far, and whether that is known (false before there is any progress).
  virtual std::pair<int64_t, bool> Received() const = 0;
  // True from Start until Pause, failure or completion has ended the run.
  virtual bool Running() const = 0;
  // Ranges (HTTP) or stream progress (HLS) for the details drawer.
  virtual SegmentsView SegmentView() const = 0;
  // Begins or resumes in the background and returns at once; does nothing when already running.
  virtual void Start() = 0;
  // Called every 500 ms while running: saves progress into the record and adjusts connections.
  virtual void Tick() = 0;
};

}  // namespace engine
