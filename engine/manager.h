// The download manager: the list of download records, the queue that decides which of them run,
// the user's commands on them, the periodic progress tick and the scheduler.
//
// One manager exists per process. It owns every `Record` and makes a downloader for a record when
// it first starts it (one factory per download type, by default the downloader of the type's
// protocol, protocols.h; a record of a type without a factory loads, shows and removes normally,
// and starting it fails with "unsupported download type"). Downloaders report back through their `Env`; the manager
// turns that into `Events` for the application and asks for the download list to be saved.
// A timer task ticks every 500 ms (progress, speed history, downloader `Tick`, the `Tick` event)
// and checks the schedule every 15 s; `Pump` first runs 300 ms after creation.
//
// Threads: every public operation may be called from any thread, also from inside an event
// handler. Events are raised with `mu_` released. `Pause`, `Remove`, `Redownload`, `RefreshURL`,
// `StopQueue` and `Shutdown` wait for the affected downloads to stop.
//
// Locks, outermost first: `pumpMu_` → a downloader's operation lock → `mu_` (the records; given to
// downloaders as `Env::RecMu`) → a downloader's state lock. Blocking downloader operations
// (`Start`, `Pause`, `Tick`) are called with `mu_` released; the read operations a view needs
// (`Running`, `Received`, `ActiveConnections`, `SegmentView`) are called with `mu_` held and take
// only the downloader's state lock. `startMu_`, the meters and the limiter hold leaf locks.
//
// Scale: the list may hold 100,000 records. Lookups go through an id index, the queue is an
// ordered index of queued records and the reserved path keys are kept per record, so no command
// costs time in proportion to the whole list except those that read all of it (`Views`,
// `RecentViews`, which only looks at each, `ViewsJSON`, `MarshalRecords`, `ReservedPaths`,
// `StartQueue`, `StopQueue`).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/context.h"
#include "engine/downloader.h"
#include "engine/file_move.h"
#include "engine/names.h"
#include "engine/record.h"
#include "engine/reservations.h"
#include "engine/scheduler.h"
#include "engine/trash.h"
#include "engine/view.h"

namespace engine {

class SpeedMeter;
class SpeedLimiter;
struct ManagerEntry;    // manager_state.h
struct ManagerRuntime;  // manager_state.h

// Makes the downloader of one record. The record is owned by the manager and read or written only
// under `env.RecMu`; the factory runs with that lock held and must not take it.
using DownloaderFactory = std::function<std::unique_ptr<Downloader>(Record* rec, Env env)>;
using DownloaderFactories = std::map<DownloadType, DownloaderFactory>;

// The built-in factories: every protocol's own (protocols.h).
DownloaderFactories DefaultDownloaders();

// What the manager reads from its surroundings. Empty slots take the defaults given; tests
// replace the clocks to drive time and the factories to run fake downloaders.
struct ManagerHooks {
  std::function<int64_t()> NowMillis;             // wall clock, Unix ms (addedAt, queuedAt)
  std::function<Clock::time_point()> SteadyNow;   // speeds, active time, ETA
  std::function<LocalTime()> LocalNow;            // the scheduler's local time
  TrashFunc Trash;                                // default: MoveToTrash
  std::optional<DownloaderFactories> Downloaders; // default: DefaultDownloaders()
  bool Timers = true;  // run the 500 ms tick, the 15 s schedule check and the first Pump
};

// A request to add one download. `Start` = enter the queue; false adds it paused.
struct AddRequest {
  std::string URL;
  std::string Filename;
  std::string Dir;
  DownloadType Type = DownloadType::HTTP;
  std::string Mime;
  std::string Category;
  int64_t Size = 0;
  bool Resumable = false;
  ReqHeaders Headers;
  std::string Cookies;
  std::string Description;
  int Connections = 0;
  bool Start = false;
  bool GuessedName = false;
  bool AutoDir = false;
  std::string Checksum;  // "ALGO=HEX" to check the finished file against; "" = none
  int64_t SpeedLimit = 0;  // the download's own limit, bytes per second; 0 = none
};

// Where a move in the queue counts from.
enum class QueueFrom { Start, Current, End };

// How a group of waiting downloads moves in the queue.
enum class QueueStep { Top, Up, Down, Bottom };

class Manager {
 public:
  // Takes the records read from the download list and normalises the statuses of downloads that
  // were running at exit ("connecting", "downloading", "finishing" → "queued" with
  // ResumeOnStartup, else "paused"; "queued" → "paused" without it). Starts the timer task.
  Manager(RecordList records, std::function<Settings()> settings,
          std::function<Scheduler()> scheduler, Events events, ManagerHooks hooks = {});
  // Shuts down (when not done yet) and waits for every task and downloader to end.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Adds a record; answers its id and the file name it got (made unique unless "overwrite" may
  // replace an existing file).
  std::pair<std::string, std::string> Add(const AddRequest& req);
  // Starts queued downloads, earliest queue time first, while fewer than MaxConcurrent run; with
  // MaxPerHost set, a download whose host already has that many running waits and the next one
  // is taken.
  void Pump();
  // Starts one paused, failed or queued download now, whatever the limit.
  void StartImmediately(const std::string& id);
  // Queues paused or failed downloads (completed and running ones are left alone). They join the
  // end of the queue in the order they had among themselves.
  void Resume(const std::vector<std::string>& ids);
  // Pauses running downloads (in parallel, waiting for them) and queued ones.
  void Pause(const std::vector<std::string>& ids);
  void StartQueue();
  void StopQueue();
  // Removes records. The temporary file of an unfinished download is deleted; the finished file of
  // a completed one goes to the trash only when `deleteFiles` is set.
  void Remove(const std::vector<std::string>& ids, bool deleteFiles);
  // Starts a download again from zero (a completed one under a fresh name).
  void Redownload(const std::string& id);
  // Replaces the link; a running or failed download is queued again.
  void RefreshURL(const std::string& id, const std::string& url);
  // Replaces the referrer, user agent and cookies the download's requests carry (a fresh link
  // comes with its own); its next start uses them. False when the record does not exist or its
  // downloader is running.
  bool SetRequestHeaders(const std::string& id, const ReqHeaders& headers, const std::string& cookies);
  // Renames a download that is not running, its file too; false when that cannot be done.
  bool Rename(const std::string& id, const std::string& newName);
  // Sets the per-download connection limit, clamped to 1..32.
  void SetConnections(const std::string& id, int n);
  // Sets the checksum ("ALGO=HEX", "" = none) the finished file must match; checked at the end of
  // the next run that completes it.
  void SetChecksum(const std::string& id, const std::string& checksum);
  // Caps the total speed of all downloads; 0 = no limit.
  void SetSpeedLimit(int64_t bytesPerSecond);
  // Caps the speed of one download, also while it runs, under the global limit; 0 = no limit of
  // its own.
  void SetDownloadSpeedLimit(const std::string& id, int64_t bytesPerSecond);
  // The downloads waiting to run, queued and paused, in queue order: the order in which Pump takes
  // them once they are queued (queue time, then adding order).
  std::vector<std::string> WaitingOrder();
  // Moves a waiting download to `pos` counted from the start of that order, from its own place
  // or from the end (where -1 is the last place), clamped to the order, by giving it a queue time
  // between its new neighbours'. Answers its new position; none when it is not waiting.
  std::optional<int> MoveInQueue(const std::string& id, int pos, QueueFrom from);
  // Moves the waiting downloads among `ids` together, keeping their order among themselves: to the
  // front or the end of the order, or one place up or down (one held by the edge, or by another of
  // them that is held, stays where it is). Answers whether anything moved.
  bool MoveInQueue(const std::vector<std::string>& ids, QueueStep step);
  // Puts the waiting downloads among `ids`, in their order, right before the waiting download
  // `before` ("" or a download that is not waiting: at the end), as a drag and drop of rows does.
  // Answers whether anything moved.
  bool MoveInQueueBefore(const std::vector<std::string>& ids, const std::string& before);
  // Moves the file of a completed download into another folder (made absolute by the caller) and
  // keeps the record with it; the name gets a number when the folder already has a file of that
  // name. Fails with ErrFolderNotWritable, ErrFileMissing, ErrNotCompleted or the file system's
  // error; on failure the file stays where it was. Blocks while a file is copied across file
  // systems.
  Error MoveFile(const std::string& id, const std::string& dir);
  // The armed after-done action, None when none.
  AfterDoneAction AfterDone();
  // Arms an action, or disarms with None.
  void SetAfterDone(AfterDoneAction action);
  // How a finished file is disposed of on removal.
  void SetTrash(TrashFunc trash);

  // Read operations: copies taken under the lock.
  std::vector<engine::View> Views();
  // The same views as one JSON list, written straight from the records (a list of 100,000
  // downloads without a copy of every view first).
  std::string ViewsJSON();
  // The views of the running downloads ("connecting", "downloading", "finishing"; the first
  // `running` in list order) and of the `finished` completed last (newest first; of two at the
  // same time the one added later): a short status without a copy of the whole list.
  std::vector<engine::View> RecentViews(size_t running, size_t finished);
  std::optional<engine::View> View(const std::string& id);
  std::optional<Record> Get(const std::string& id);
  std::optional<engine::Details> Details(const std::string& id);
  // The content of downloads.json.
  std::string MarshalRecords();
  // Path keys of the targets unfinished downloads claim, leaving out record `leaveOut` ("" = none).
  PathKeys ReservedPaths(const std::string& leaveOut);
  // Total speed samples of all downloads, one per second, oldest first, at most 90.
  std::vector<int64_t> GlobalHistory();

  // Stops the timer task, pauses running downloads and queues them again for the next start.
  // Afterwards nothing starts any more.
  void Shutdown();

  // One 500 ms tick / one schedule check, as the timer task runs them; for driving the manager
  // without its timers.
  void TickNow();
  void SchedulerCheckNow(const LocalTime& now);

 private:
  using Entry = ManagerEntry;
  using runtimeState = ManagerRuntime;
  using EntryPtr = std::shared_ptr<Entry>;
  using EntryList = std::list<EntryPtr>;
  using QueueKey = std::pair<int64_t, uint64_t>;  // queue time, list position
  using RuntimePtr = std::shared_ptr<runtimeState>;

  Settings settings() const;
  int64_t nowMillis() const { return hooks_.NowMillis(); }
  Clock::time_point steadyNow() const { return hooks_.SteadyNow(); }

  // mu_ held.
  Entry* findLocked(const std::string& id) const;
  runtimeState* runtimeLocked(const std::string& id) const;
  bool isRunningLocked(const std::string& id) const;
  engine::View viewLocked(const Entry& e, Clock::time_point now) const;
  void enqueueLocked(Entry& e);
  void unqueueLocked(Entry& e);
  void syncClaimLocked(Entry& e);
  void syncRunningClaimsLocked();
  PathKeys reservedLocked(const std::string& leaveOut);
  RuntimePtr dropRuntimeLocked(const std::string& id);
  void accountTimeLocked(const std::string& id, Clock::time_point now);
  bool anythingLeftLocked();
  std::vector<std::string> nextWaitingLocked(size_t want, const std::unordered_set<std::string>& skip, int perHost);
  std::unordered_map<std::string, int> runningPerHostLocked();
  const std::string& hostLocked(Entry& e);  // the host of the record's link, lower case
  void removeLocked(EntryList::iterator it);
  std::vector<Entry*> waitingLocked();
  // A queue time later than every one given so far: the clock, or 1 ms after the latest.
  int64_t nextQueueTimeLocked();
  // Gives the records of `order` (every waiting download, in their new order) queue times that
  // put them in that order, changing only those of `moved` unless they find no room between their
  // neighbours. Answers the views of the records whose time changed.
  std::vector<engine::View> applyOrderLocked(const std::vector<Entry*>& order,
                                            const std::unordered_set<const Entry*>& moved);
  // Applies the order, saves and raises Changed for what moved; false when nothing did.
  bool reorder(const std::function<std::vector<Entry*>(const std::vector<Entry*>& waiting)>& arrange,
               const std::vector<std::string>& ids);

  // The record's runtime state, made on first use; none when the record is gone or its type has
  // no downloader (then *unsupported is set).
  RuntimePtr runtimeFor(const std::string& id, bool* unsupported);
  bool startNow(const std::string& id);
  void pumpOnce();
  void markUnstartable(const std::string& id);
  // Pauses the downloaders of `states` in parallel and waits for all of them.
  void pauseAll(const std::vector<RuntimePtr>& states);
  std::vector<RuntimePtr> runningOf(const std::vector<std::string>& ids);
  void waitStarts();

  // Downloader callbacks, bound to a record id.
  Env envFor(const std::string& id, const std::shared_ptr<SpeedMeter>& meter,
             const std::shared_ptr<SpeedLimiter>& limiter);
  void onStatus(const std::string& id);
  void onInfo(const std::string& id);
  void onCompleted(const std::string& id);
  void onRestart(const std::string& id);
  void nameFromSite(const std::string& id, const std::string& name, const std::string& mime);

  void checkAllDone();
  void schedulerCheck();
  void tick();
  void loop(std::stop_token stop);
  void save(Duration delay);
  void spawn(std::function<void()> fn);

  const std::function<Settings()> settings_;
  const std::function<Scheduler()> scheduler_;
  const Events ev_;
  ManagerHooks hooks_;  // fixed after construction except Trash (guarded by mu_)
  const std::shared_ptr<SpeedLimiter> limiter_;
  const std::shared_ptr<SpeedMeter> global_;

  // Lock order: outermost; serialises Pump. A Pump asked for on the thread that already runs one
  // (from an event handler inside it) sets `pumpAgain_` and the running Pump goes round again.
  std::mutex pumpMu_;
  bool pumpAgain_ = false;  // guarded by pumpMu_

  // Lock order: after pumpMu_ and a downloader's operation lock, before a downloader's state
  // lock; downloaders get it as Env::RecMu. Guards every field below and every record.
  mutable std::mutex mu_;
  EntryList records_;                                      // adding order
  std::unordered_map<std::string, EntryList::iterator> byID_;
  std::map<QueueKey, Entry*> queue_;                       // queued records, may hold stale entries
  std::unordered_map<std::string, RuntimePtr> runtime_;    // records that have a downloader
  Reservations reservations_;
  uint64_t nextSeq_ = 0;
  int64_t lastQueueTime_ = 0;  // the latest queue time given (addedAt, queuedAt), for nextQueueTimeLocked
  std::unordered_set<std::string> moving_;  // completed downloads whose file MoveFile is moving
  bool filled_ = false;  // the list ever held a record (an empty list saves as [] rather than null)
  std::vector<int64_t> globalHis_;
  AfterDoneAction afterDone_ = AfterDoneAction::None;
  bool armed_ = false;
  uint64_t tickCount_ = 0;
  int64_t lastSpeed_ = 0;
  std::string schedKey_;

  // Leaf lock: counts starts in progress so Shutdown can wait for them.
  std::mutex startMu_;
  std::condition_variable startCv_;
  int starting_ = 0;

  std::atomic<bool> closed_{false};
  std::stop_source stop_;  // ends the timer task
  TimerPtr firstPump_;
  WaitGroup tasks_;  // every task this manager started
};

// Builds and starts the manager.
std::unique_ptr<Manager> NewManager(RecordList records, std::function<Settings()> settings,
                                    std::function<Scheduler()> scheduler, Events events,
                                    ManagerHooks hooks = {});

}  // namespace engine
