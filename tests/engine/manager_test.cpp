// The download manager driven with fake downloaders and a fake clock: queue order and limits,
// commands and their file effects, start-up and shutdown rules, the tick, after-done and the
// scheduler's actions.
#include "engine/manager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- fixtures --------------------------------------------------------------------------------

class ScratchDir {
 public:
  // mkdtemp fills in the X's inside tmpl and returns a pointer into it, so the path is copied to
  // path_ before tmpl goes.
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "fenwix-manager-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  // The error_code form reports a failed removal without throwing, which a destructor must not do.
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }
  // The stream is a temporary: it closes at the end of the statement, so the file is complete
  // before the test goes on.
  void touch(const std::string& name) const { std::ofstream(file(name)) << "data"; }
  bool has(const std::string& name) const { return fs::exists(file(name)); }

 private:
  std::string path_;
};

// Waits for a state that another task brings about (a Pump after a run ended, a stop task).
template <class Pred>
bool eventually(Pred pred) {
  // At most 500 waits of 10 ms, about 5 s, and it returns as soon as the state is there. The
  // predicate runs again and again while other threads work, so it has to take the locks it needs.
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// Wall and steady time move together and only when a test calls advance(), so speeds and times
// come out as exact numbers. They are atomic because the manager may read them from its own tasks.
// Wall time drops fractions of a millisecond: advancing by 500 µs moves the steady clock alone.
struct FakeClock {
  std::atomic<int64_t> wallMs{1'700'000'000'000};
  std::atomic<int64_t> steadyNs{std::chrono::nanoseconds(1000s).count()};
  Clock::time_point steady() const { return Clock::time_point(Duration(steadyNs.load())); }
  void advance(Duration d) {
    steadyNs += d.count();
    wallMs += std::chrono::duration_cast<milliseconds>(d).count();
  }
};

// Needed ahead because the two classes refer to each other: a downloader keeps a pointer to Fakes,
// and the factory in Fakes makes downloaders.
class Fakes;

// A downloader that does nothing by itself; the test makes it receive bytes, complete or fail
// through the same Env callbacks a real downloader uses.
class FakeDownloader : public Downloader {
 public:
  FakeDownloader(Record* rec, Env env, Fakes* owner);
  ~FakeDownloader() override;

  // A fixed number that a test can look for in the view's Connections.
  int ActiveConnections() const override { return running_ ? 3 : 0; }
  // The exchange lets one caller through: a pause of a stopped downloader is counted but changes
  // nothing. An error already in the record is kept and not covered by "paused".
  void Pause() override {
    ++pauses;
    if (!running_.exchange(false)) return;
    bool failed = withRecord([&] { return rec_->Status == StatusError; });
    if (!failed) setStatus(StatusPaused, "");
  }
  // The flag turns true with the first bytes() call, even one of 0 bytes; until then the count is
  // not known.
  std::pair<int64_t, bool> Received() const override {
    std::lock_guard lock(mu_);
    return {received_, known_};
  }
  bool Running() const override { return running_; }
  // One range from 0 with -1 for an open end, holding whatever was received so far.
  SegmentsView SegmentView() const override {
    std::lock_guard lock(mu_);
    return std::vector<SegView>{{0, -1, received_, true}};
  }
  // A second Start while running adds to the count but leaves the status alone, so a test can tell
  // calls from real starts.
  void Start() override {
    ++starts;
    if (running_.exchange(true)) return;
    setStatus(StatusConnecting, "");
  }
  void Tick() override { ++ticks; }

  void bytes(int64_t n) {
    {
      std::lock_guard lock(mu_);
      received_ += n;
      known_ = true;
    }
    // Called after mu_ is released: a handler that asks for Received() takes mu_ again and would
    // otherwise lock up.
    Env::call(env_.OnBytes, n);
  }
  // Ends the run in a fixed order: not running, then the result in the record, then the status,
  // then OnDone. A handler called from here therefore finds Running() false and the record
  // complete.
  void complete() {
    running_ = false;
    withRecord([&] {
      rec_->Downloaded = rec_->Size;
      rec_->CompletedAt = 1;
      return 0;
    });
    setStatus(StatusCompleted, "");
    Env::call(env_.OnDone);
  }
  // Reports through OnStatus alone; OnDone is left for completed runs.
  void fail(const std::string& err) {
    running_ = false;
    setStatus(StatusError, err);
  }
  // Leaves the record untouched and lets OnRestart decide what follows. running_ must be cleared
  // first, as a Start made from the callback would return early if it were still set.
  void restartFromZero() {
    running_ = false;
    Env::call(env_.OnRestart);
  }
  void nameFromSite(const std::string& name, const std::string& mime) { Env::call(env_.NameFromSite, name, mime); }

  // These count calls, including those that had no effect.
  std::atomic<int> starts{0}, pauses{0}, ticks{0};

 private:
  // Runs fn under the record's mutex, which comes with Env and is not mu_. fn must not take that
  // mutex again, so the callbacks are made outside it.
  template <class Fn>
  auto withRecord(Fn fn) -> decltype(fn()) {
    std::lock_guard lock(*env_.RecMu);
    return fn();
  }
  // Status and error change under one lock, so a reader holding it cannot see a new status with an
  // old error. OnStatus follows after the lock is released, since its handler may read the record.
  void setStatus(DownloadStatus status, const std::string& err) {
    withRecord([&] {
      rec_->Status = status;
      rec_->Error = err;
      return 0;
    });
    Env::call(env_.OnStatus);
  }

  // Not owned; its fields are read and written under *env_.RecMu.
  Record* rec_;
  Env env_;
  // Must outlive this downloader, whose destructor still calls it.
  Fakes* owner_;
  // A copy, so that the destructor can sign off without reading the record.
  std::string id_;
  // Atomic, as it is read without mu_, and its exchange decides which of two Start or Pause calls
  // takes effect.
  std::atomic<bool> running_{false};
  // Guards received_ and known_; mutable so that the const getters can lock it.
  mutable std::mutex mu_;
  int64_t received_ = 0;
  bool known_ = false;
};

// The fake downloaders alive, by record id.
class Fakes {
 public:
  // The returned function keeps a pointer to this object, so Fakes must live longer than the
  // manager that holds it.
  DownloaderFactory factory() {
    return [this](Record* rec, Env env) { return std::make_unique<FakeDownloader>(rec, std::move(env), this); };
  }
  // The newest downloader of the record, or null when none is alive. The caller does not own it
  // and must not keep it past the point where the manager lets it go.
  FakeDownloader* get(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = live_.find(id);
    return it == live_.end() ? nullptr : it->second;
  }
  // Counts downloaders made over the whole test, not those alive. An id not seen before gives 0,
  // which is how a test shows that none was made.
  int made(const std::string& id) {
    std::lock_guard lock(mu_);
    return made_[id];
  }
  // A second downloader for the same id takes the place of the first in live_.
  void add(const std::string& id, FakeDownloader* d) {
    std::lock_guard lock(mu_);
    live_[id] = d;
    ++made_[id];
  }
  // The comparison matters when a new downloader is made before the old one is destroyed: the old
  // one's destructor must not take the new one off the list.
  void drop(const std::string& id, FakeDownloader* d) {
    std::lock_guard lock(mu_);
    if (live_[id] == d) live_.erase(id);
  }

 private:
  std::mutex mu_;
  std::map<std::string, FakeDownloader*> live_;
  std::map<std::string, int> made_;
};

// The constructor and destructor are defined down here because they call members of Fakes, which
// has to be complete by then.
FakeDownloader::FakeDownloader(Record* rec, Env env, Fakes* owner)
    : rec_(rec), env_(std::move(env)), owner_(owner), id_(rec->ID) {
  owner_->add(id_, this);
}
FakeDownloader::~FakeDownloader() { owner_->drop(id_, this); }

// Everything the manager raised, as short text lines.
class EventLog {
 public:
  // Events can come from the manager's tasks as well as from the test's thread, hence the lock
  // around each access.
  void add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy, which the test can compare while further events arrive.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Matches whole lines, so a count of "tick 1 2000" pins the speed as well as the number of
  // ticks.
  int count(const std::string& line) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  // rfind from position 0 matches at the start of the line and nowhere else.
  int countPrefix(const std::string& prefix) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A record as a saved list would hold it: of type "http", which the fixture has a downloader for,
// and 1000 bytes long. With queuedAt at 0 its place in the queue comes from addedAt.
Record loaded(const std::string& id, DownloadStatus status, int64_t addedAt = 0, int64_t queuedAt = 0) {
  Record r;
  r.ID = id;
  r.URL = "https://example.com/" + id + ".bin";
  r.Type = "http";
  r.Filename = id + ".bin";
  r.Category = "other";
  r.Size = 1000;
  r.Status = status;
  r.AddedAt = addedAt;
  r.QueuedAt = queuedAt;
  return r;
}

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    settings.MaxConcurrent = 3;
    settings.Connections = 8;
    settings.ResumeOnStartup = true;
  }
  // The manager goes while log, clock and fakes still stand, because its handlers, hooks and
  // downloaders reach into them.
  ~ManagerTest() override { m.reset(); }

  void make(std::vector<Record> records) { makeList(std::move(records)); }
  // Takes the nullable list, so a test can also start from std::nullopt, which is not the same as
  // an empty list.
  void makeList(RecordList records) {
    Events ev;
    ev.Tick = [this](const TickEvent& t) {
      log.add("tick " + std::to_string(t.Active) + " " + std::to_string(t.Speed));
      // The log keeps just the two totals; the whole event is kept as well for tests that look at
      // its rows.
      std::lock_guard lock(ticksMu);
      ticks.push_back(t);
    };
    ev.Added = [this](const engine::View& v) { log.add("added " + v.ID); };
    ev.Changed = [this](const engine::View& v) { log.add("changed " + v.ID + " " + std::string(StatusText(v.Status))); };
    ev.Removed = [this](const std::vector<std::string>& ids) {
      std::string line = "removed";
      for (const auto& id : ids) line += " " + id;
      log.add(line);
    };
    ev.Completed = [this](const engine::View& v) { log.add("completed " + v.ID); };
    ev.Failed = [this](const engine::View& v) { log.add("failed " + v.ID + " " + v.Error); };
    ev.AfterDone = [this](AfterDoneAction a) { log.add("afterdone " + std::string(AfterDoneText(a))); };
    ev.AllDone = [this](AfterDoneAction a) { log.add("alldone " + std::string(AfterDoneText(a))); };
    ev.Scheduled = [this](const std::string& w) { log.add("scheduled " + w); };
    // The requested delay in milliseconds goes into the line, so "save 300" tells an add from the
    // "save 200" of a removal.
    ev.SaveSoon = [this](Duration d) { log.add("save " + std::to_string(std::chrono::duration_cast<milliseconds>(d).count())); };
    // Video is the one category with a folder of its own here; the others get an empty string.
    ev.FolderFor = [this](const std::string& category) { return category == "video" ? videoDir : std::string(); };
    // Comes last so that a test can replace the logging handlers set above.
    if (extraEvents) extraEvents(ev);

    ManagerHooks hooks;
    hooks.NowMillis = [this] { return clock.wallMs.load(); };
    hooks.SteadyNow = [this] { return clock.steady(); };
    // A fixed default time keeps the machine's date out of the tests; the scheduler test passes in
    // its own times.
    hooks.LocalNow = [] { return LocalTime{}; };
    // Logs and reports success but leaves the file where it is, so tests look for the "trash" line
    // and not for a missing file.
    hooks.Trash = [this](const std::string& path) {
      log.add("trash " + path);
      return Error();
    };
    // "hls" is left out on purpose of the test for a type without a downloader.
    hooks.Downloaders = DownloaderFactories{{"http", fakes.factory()}};
    // Off unless a test asks: without the timer task, ticks come from the test alone and can be
    // counted exactly.
    hooks.Timers = timers;
    m = NewManager(
        std::move(records),
        [this] {
          // The functions hand out a copy under the lock, as the manager may ask from its own
          // tasks.
          std::lock_guard lock(settingsMu);
          return settings;
        },
        [this] {
          std::lock_guard lock(settingsMu);
          return schedule;
        },
        std::move(ev), std::move(hooks));
  }

  // An unknown id gives the status of a default Record, so this cannot tell a missing download
  // from an existing one.
  DownloadStatus status(const std::string& id) { return m->Get(id).value_or(Record{}).Status; }
  bool running(const std::string& id) {
    FakeDownloader* d = fakes.get(id);
    return d && d->Running();
  }
  // Keeps the order of the ids passed in, not the order in which the downloads started.
  std::vector<std::string> runningOf(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
      if (running(id)) out.push_back(id);
    }
    return out;
  }

  std::mutex settingsMu;
  Settings settings;
  Scheduler schedule;
  std::string videoDir;
  std::function<void(Events&)> extraEvents;
  bool timers = false;
  FakeClock clock;
  Fakes fakes;
  EventLog log;
  std::mutex ticksMu;
  std::vector<TickEvent> ticks;  // every tick event, guarded by ticksMu
  // Declared last, so it would be destroyed before the members it uses even without the reset in
  // the destructor.
  std::unique_ptr<Manager> m;
};

// ---- queue -----------------------------------------------------------------------------------

TEST_F(ManagerTest, QueueStartsEarliestFirstUpToTheLimit) {
  settings.MaxConcurrent = 2;
  // r1 was added first but resumed last: its queue time is the newest.
  make({loaded("r1", StatusQueued, 10, 100), loaded("r2", StatusQueued, 20), loaded("r3", StatusQueued, 30),
        loaded("r4", StatusQueued, 40), loaded("r5", StatusQueued, 50)});
  const std::vector<std::string> all{"r1", "r2", "r3", "r4", "r5"};

  // By queue time the order is r2 (20), r3 (30), r4 (40), r5 (50), r1 (100); two may run, so r2
  // and r3 start.
  m->Pump();
  EXPECT_EQ(runningOf(all), (std::vector<std::string>{"r2", "r3"}));

  // The freed slot is filled by a Pump on another task, hence the wait for r4.
  fakes.get("r2")->complete();
  ASSERT_TRUE(eventually([&] { return running("r4"); }));
  EXPECT_EQ(runningOf(all), (std::vector<std::string>{"r3", "r4"}));
  EXPECT_EQ(log.count("completed r2"), 1);

  // A failure frees its slot just as a completion does, and r5 is next.
  fakes.get("r3")->fail("HTTP 503");
  ASSERT_TRUE(eventually([&] { return running("r5"); }));
  EXPECT_EQ(log.count("failed r3 HTTP 503"), 1);

  // The pause shows in the status at once, while the start of r1, last in the queue, has to be
  // waited for.
  m->Pause({"r4"});
  EXPECT_EQ(status("r4"), StatusPaused);
  ASSERT_TRUE(eventually([&] { return running("r1"); }));
  EXPECT_EQ(runningOf(all), (std::vector<std::string>{"r1", "r5"}));
}

TEST_F(ManagerTest, StartImmediatelyIgnoresTheLimit) {
  settings.MaxConcurrent = 1;
  make({loaded("r1", StatusQueued, 1), loaded("r2", StatusQueued, 2), loaded("done", StatusCompleted, 3)});
  m->Pump();
  ASSERT_EQ(runningOf({"r1", "r2"}), std::vector<std::string>{"r1"});

  m->StartImmediately("r2");
  EXPECT_EQ(runningOf({"r1", "r2"}), (std::vector<std::string>{"r1", "r2"}));
  // It was started without getting a place in the queue: the time stays 0 as loaded.
  EXPECT_EQ(m->Get("r2")->QueuedAt, 0);

  // A completed download is left alone, so no downloader is made for it.
  m->StartImmediately("done");
  EXPECT_EQ(fakes.made("done"), 0);
  EXPECT_EQ(status("done"), StatusCompleted);
}

TEST_F(ManagerTest, ResumeQueuesPausedAndFailedButNotCompleted) {
  settings.MaxConcurrent = 0;  // nothing starts: the queue itself is under test
  Record failed = loaded("e", StatusError);
  failed.Error = "HTTP 500";
  make({loaded("p", StatusPaused), failed, loaded("c", StatusCompleted)});
  clock.advance(5s);
  // The unknown id is passed over without harm to the others.
  m->Resume({"p", "e", "c", "missing"});
  EXPECT_EQ(status("p"), StatusQueued);
  EXPECT_EQ(status("e"), StatusQueued);
  EXPECT_EQ(m->Get("e")->Error, "");
  // Resuming stamps the present wall time, which puts the download behind those that were already
  // waiting.
  EXPECT_EQ(m->Get("p")->QueuedAt, clock.wallMs.load());
  EXPECT_EQ(status("c"), StatusCompleted);
  // Two downloads were queued, yet the call asks for one save.
  EXPECT_EQ(log.count("save 1500"), 1);

  // With no run to stop, the manager sets the status and raises the event by itself.
  m->Pause({"p"});
  EXPECT_EQ(status("p"), StatusPaused);
  EXPECT_EQ(log.count("changed p paused"), 1);
}

TEST_F(ManagerTest, RestartFromZeroRequeuesAndStartsAtOnce) {
  make({loaded("r1", StatusQueued, 1)});
  m->Pump();
  FakeDownloader* d = fakes.get("r1");
  ASSERT_TRUE(d && d->Running());
  // The callback starts the same downloader again before it returns, so d stays valid and no wait
  // is needed; its second start is the proof.
  d->restartFromZero();
  EXPECT_TRUE(d->Running());
  EXPECT_EQ(d->starts.load(), 2);
  EXPECT_EQ(status("r1"), StatusConnecting);
}

TEST_F(ManagerTest, TypeWithoutDownloaderLoadsShowsAndFails) {
  Record hls = loaded("h", StatusQueued, 1);
  hls.Type = "hls";
  make({hls});
  ASSERT_EQ(m->Views().size(), 1u);
  // The record loads and shows like others; the missing downloader is noticed when its turn to
  // start comes.
  m->Pump();
  EXPECT_EQ(status("h"), StatusError);
  EXPECT_EQ(log.count("failed h unsupported download type"), 1);
  m->Remove({"h"}, false);
  EXPECT_TRUE(m->Views().empty());
}

// ---- adding and names ------------------------------------------------------------------------

TEST_F(ManagerTest, AddPicksTheName) {
  struct Case {
    const char* what;
    const char* existingFile;    // a file already in the folder
    const char* unfinishedName;  // an unfinished download heading for this name
    const char* duplicate;
    const char* requested;
    const char* want;
  };
  // In the fifth row a.zip is claimed and "a (1).zip" is on disk. The number already in the name
  // goes up, giving "a (2).zip" and not "a (1) (1).zip". In the last row the outer spaces go and
  // "<" and ">" turn into "_".
  const Case cases[] = {
      {"free name", nullptr, nullptr, "rename", "a.zip", "a.zip"},
      {"overwrite keeps an existing file's name", "a.zip", nullptr, "overwrite", "a.zip", "a.zip"},
      {"rename avoids an existing file", "a.zip", nullptr, "rename", "a.zip", "a (1).zip"},
      {"overwrite never takes an unfinished download's name", nullptr, "a.zip", "overwrite", "a.zip", "a (1).zip"},
      {"numbered names count on", "a (1).zip", "a.zip", "rename", "a (1).zip", "a (2).zip"},
      {"names are sanitised", nullptr, nullptr, "rename", "  x<y>.zip ", "x_y_.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (c.existingFile) dir.touch(c.existingFile);
    std::vector<Record> records;
    // This name is held by a record alone, with no file on disk, so the check cannot rest on the
    // folder's contents.
    if (c.unfinishedName) {
      Record r = loaded("u", StatusPaused);
      r.Dir = dir.path();
      r.Filename = c.unfinishedName;
      records.push_back(r);
    }
    settings.DuplicateAction = OnDuplicateFromText(c.duplicate);
    make(records);
    AddRequest req;
    req.URL = "https://example.com/x";
    req.Filename = c.requested;
    req.Dir = dir.path();
    auto [id, name] = m->Add(req);
    EXPECT_EQ(name, c.want);
    EXPECT_EQ(m->Get(id)->Filename, c.want);
    // Ends the manager before the scratch folder it works in is removed.
    m.reset();
  }
}

TEST_F(ManagerTest, AddFillsTheRecordAndQueues) {
  ScratchDir dir;
  make({});
  AddRequest req;
  req.URL = "https://example.com/live.m3u8";
  req.Filename = "show.mp4";
  req.Dir = dir.path();
  req.Type = "hls";
  // Not a known category, so the one that fits the name is used: show.mp4 gives "video".
  req.Category = "nonsense";
  req.Connections = 99;
  req.Start = true;
  auto [id, name] = m->Add(req);
  Record r = *m->Get(id);
  // The length of a UUID in text: 32 hex digits and 4 hyphens.
  EXPECT_EQ(r.ID.size(), 36u);
  EXPECT_EQ(r.Type, "hls");
  // The size of this stream is not known on adding: -1, marked as an estimate.
  EXPECT_EQ(r.Size, -1);
  EXPECT_TRUE(r.SizeEstimated);
  EXPECT_EQ(r.Category, "video");
  EXPECT_EQ(r.Connections, 99);
  EXPECT_EQ(r.AddedAt, clock.wallMs.load());
  EXPECT_EQ(log.count("added " + id), 1);
  EXPECT_EQ(log.count("save 300"), 1);

  // Two adds of the same name before either file exists get different names.
  req.Type = "http";
  req.Start = false;
  // show.mp4 belongs to the first, unfinished record, so this one becomes (1) and the next (2),
  // although no file was written.
  EXPECT_EQ(m->Add(req).second, "show (1).mp4");
  EXPECT_EQ(m->Add(req).second, "show (2).mp4");
}

TEST_F(ManagerTest, ServerNameSettlesNameAndFolder) {
  ScratchDir guessDir, movies;
  movies.touch("movie.mp4");
  videoDir = movies.path();
  make({});
  AddRequest req;
  req.URL = "https://example.com/watch?v=1";
  req.Filename = "watch";
  req.Dir = guessDir.path();
  // These two flags permit the change below: the name is a guess and the folder was not picked by
  // the user.
  req.GuessedName = true;
  req.AutoDir = true;
  req.Start = true;
  auto [id, name] = m->Add(req);
  ASSERT_TRUE(running(id));
  // The server's name makes it a video, which moves it to the video folder; movie.mp4 is there
  // already, so it gets a number.
  fakes.get(id)->nameFromSite("movie.mp4", "video/mp4");
  Record r = *m->Get(id);
  EXPECT_EQ(r.Dir, movies.path());
  EXPECT_EQ(r.Filename, "movie (1).mp4");
  EXPECT_EQ(r.Category, "video");
  // Both flags are cleared once name and folder are settled.
  EXPECT_FALSE(r.GuessedName);
  EXPECT_FALSE(r.AutoDir);
  // With an empty id the paths of all unfinished downloads count; with its own id a download is
  // left out, so that it does not collide with itself.
  EXPECT_TRUE(m->ReservedPaths("").contains(PathKey(movies.path(), "movie (1).mp4")));
  EXPECT_FALSE(m->ReservedPaths(id).contains(PathKey(movies.path(), "movie (1).mp4")));
}

// ---- commands with file effects --------------------------------------------------------------

TEST_F(ManagerTest, RemoveDeletesTemporaryFilesAndTrashesOnlyWhenAsked) {
  ScratchDir dir;
  auto in = [&](Record r) {
    r.Dir = dir.path();
    return r;
  };
  dir.touch("done.bin");
  dir.touch("kept.bin");
  // An unfinished download is kept under its name with ".fenwix" added.
  dir.touch("part.bin.fenwix");
  Record done = in(loaded("done", StatusCompleted));
  Record kept = in(loaded("kept", StatusCompleted));
  Record part = in(loaded("part", StatusQueued, 1));
  make({done, kept, part});
  m->Pump();
  ASSERT_TRUE(running("part"));

  // Without the second argument the record goes and the finished file stays.
  m->Remove({"kept"}, false);
  EXPECT_TRUE(dir.has("kept.bin"));
  EXPECT_EQ(log.countPrefix("trash "), 0);

  m->Remove({"done"}, true);
  // The log is checked and not the folder, because the fixture's Trash leaves the file in place.
  EXPECT_EQ(log.count("trash " + dir.file("done.bin")), 1);

  // For an unfinished, running download the temporary file is deleted, not kept for later.
  m->Remove({"part", "nobody"}, true);
  EXPECT_FALSE(dir.has("part.bin.fenwix"));
  // The event repeats the ids as they were passed, with the unknown one among them.
  EXPECT_EQ(log.count("removed part nobody"), 1);
  // One save for each of the three Remove calls.
  EXPECT_EQ(log.count("save 200"), 3);
  EXPECT_TRUE(m->Views().empty());
  EXPECT_EQ(m->MarshalRecords(), "{\n \"downloads\": []\n}");
}

// A record whose name reaches out of its folder (a planted list read without cleaning) never
// makes the manager trash, remove or move a file there.
TEST_F(ManagerTest, NeverTrashesRemovesOrRenamesAFileOutsideTheRecordsFolder) {
  ScratchDir root;
  fs::create_directory(root.file("dl"));
  root.touch("victim.txt");
  // The temporary file that "../victim.bin" in dl would lead to.
  root.touch("victim.bin.fenwix");
  auto planted = [&](const std::string& id, DownloadStatus status, const std::string& name, const std::string& dir) {
    Record r = loaded(id, status);
    r.Dir = dir;
    r.Filename = name;
    return r;
  };
  // Three records climb out of dl with "../", one for each command tried; the fourth has a
  // relative folder, ".", which names no fixed place.
  make({planted("done", StatusCompleted, "../victim.txt", root.file("dl")),
        planted("part", StatusPaused, "../victim.bin", root.file("dl")),
        planted("rel", StatusCompleted, "victim.txt", "."),
        planted("move", StatusCompleted, "../victim.txt", root.file("dl"))});
  EXPECT_FALSE(m->Rename("move", "taken.txt"));
  EXPECT_TRUE(root.has("victim.txt"));
  EXPECT_FALSE(fs::exists(root.file("dl/taken.txt")));
  // Starting over normally deletes the temporary file; this one lies outside the folder and must
  // stay.
  m->Redownload("part");
  EXPECT_TRUE(root.has("victim.bin.fenwix"));
  // Asks for the trash, the strongest form of removal, for the four records together.
  m->Remove({"done", "part", "rel", "move"}, true);
  EXPECT_EQ(log.countPrefix("trash "), 0);
  EXPECT_TRUE(root.has("victim.txt"));
  EXPECT_TRUE(root.has("victim.bin.fenwix"));
}

TEST_F(ManagerTest, RenameRules) {
  struct Case {
    const char* what;
    DownloadStatus status;
    const char* newName;
    bool ok;
    const char* wantName;
    const char* wantFile;  // the file that must exist afterwards
  };
  // taken.txt exists on disk, while claimed.txt is held by the other record alone; either one
  // blocks the name. " ... " has nothing left after cleaning and becomes "download". The last row
  // is queued, so the Pump below sets it running, and a running download keeps its name.
  const Case cases[] = {
      {"same name", StatusPaused, "a.txt", false, "a.txt", "a.txt.fenwix"},
      {"a file of that name exists", StatusPaused, "taken.txt", false, "a.txt", "a.txt.fenwix"},
      {"another download claims it", StatusPaused, "claimed.txt", false, "a.txt", "a.txt.fenwix"},
      {"unfinished: temporary file moves", StatusPaused, "b.pdf", true, "b.pdf", "b.pdf.fenwix"},
      {"empty after clean-up", StatusPaused, " ... ", true, "download", "download.fenwix"},
      {"completed: the file moves", StatusCompleted, "b.pdf", true, "b.pdf", "b.pdf"},
      {"running", StatusQueued, "b.pdf", false, "a.txt", "a.txt.fenwix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's log is shared by the rows, and the count at the end is for this row alone.
    log.clear();
    ScratchDir dir;
    dir.touch("taken.txt");
    Record a = loaded("a", c.status, 1);
    a.Dir = dir.path();
    a.Filename = "a.txt";
    a.GuessedName = true;
    // A completed download has its file under the final name, the others under the temporary one.
    dir.touch(a.Status == StatusCompleted ? "a.txt" : "a.txt.fenwix");
    Record other = loaded("o", StatusPaused);
    other.Dir = dir.path();
    other.Filename = "claimed.txt";
    make({a, other});
    m->Pump();

    EXPECT_EQ(m->Rename("a", c.newName), c.ok);
    Record r = *m->Get("a");
    EXPECT_EQ(r.Filename, c.wantName);
    EXPECT_TRUE(dir.has(c.wantFile));
    if (c.ok) {
      // A name given by the user is no longer a guess, so the server's name cannot replace it
      // later.
      EXPECT_FALSE(r.GuessedName);
      // The category follows the new ending: .pdf gives "documents", a name without one gives
      // "other".
      EXPECT_EQ(r.Category, std::string(c.wantName) == "b.pdf" ? "documents" : "other");
      EXPECT_EQ(log.count("changed a " + std::string(StatusText(r.Status))), 1);
    }
    m.reset();
  }
}

TEST_F(ManagerTest, SetConnectionsClamps) {
  // The range is 1 to 32: 0 and -3 rise to 1, 100 falls to 32, and the bounds themselves are kept.
  const std::pair<int, int> cases[] = {{0, 1}, {-3, 1}, {5, 5}, {32, 32}, {100, 32}};
  make({loaded("r", StatusPaused)});
  for (auto [given, stored] : cases) {
    m->SetConnections("r", given);
    EXPECT_EQ(m->Get("r")->Connections, stored) << given;
  }
}

TEST_F(ManagerTest, RedownloadOfCompletedStartsUnderAFreshName) {
  ScratchDir dir;
  dir.touch("a.bin");
  Record r = loaded("a", StatusCompleted);
  r.Dir = dir.path();
  r.Filename = "a.bin";
  // The fields from here to Segments are left over from the finished run; starting over has to
  // clear them, or the new run would begin with old progress, times and cookies.
  r.Downloaded = 1000;
  r.CompletedAt = 5;
  r.Elapsed = 2000;
  r.AvgSpeed = 500;
  r.FinalURL = "https://cdn.example.com/a.bin";
  r.CookieJar = {{"sid", "1", "example.com", true, "/"}};
  r.Segments = std::vector<SegState>{{0, 999, 1000}};
  make({r});
  m->Redownload("a");
  Record got = *m->Get("a");
  // The finished a.bin stays on disk, so the new run needs a name of its own.
  EXPECT_EQ(got.Filename, "a (1).bin");
  EXPECT_TRUE(dir.has("a.bin"));
  EXPECT_EQ(got.Status, StatusConnecting);  // queued, then started by the Pump
  EXPECT_EQ(got.Downloaded, 0);
  EXPECT_EQ(got.CompletedAt, 0);
  EXPECT_EQ(got.Elapsed, 0);
  EXPECT_EQ(got.AvgSpeed, 0);
  EXPECT_EQ(got.FinalURL, "");
  EXPECT_TRUE(got.CookieJar.empty());
  EXPECT_FALSE(got.Segments.has_value());
  EXPECT_EQ(got.QueuedAt, clock.wallMs.load());
}

TEST_F(ManagerTest, RefreshURLResumesAFailedDownloadWithANewDownloader) {
  settings.MaxConcurrent = 1;
  make({loaded("a", StatusQueued, 1)});
  m->Pump();
  fakes.get("a")->fail("HTTP 403");
  ASSERT_TRUE(eventually([&] { return status("a") == StatusError; }));
  // This one call changes the link, clears the error and gets the download running again.
  m->RefreshURL("a", "https://mirror.example.com/a.bin");
  Record r = *m->Get("a");
  EXPECT_EQ(r.URL, "https://mirror.example.com/a.bin");
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(running("a"));
  // The count covers the failed downloader and its successor: the new link gets a new one.
  EXPECT_EQ(fakes.made("a"), 2);
}

TEST_F(ManagerTest, RecentViewsAreTheRunningAndTheLastFinished) {
  settings.MaxConcurrent = 3;
  std::vector<Record> records;
  auto done = [](const std::string& id, int64_t at) {
    Record r = loaded(id, StatusCompleted);
    r.CompletedAt = at;
    return r;
  };
  records = {done("d1", 500), loaded("q1", StatusQueued, 1), done("d2", 900), loaded("p", StatusPaused), done("d3", 100),
             loaded("q2", StatusQueued, 2), done("d4", 900), loaded("e", StatusError), done("d5", 700), loaded("q3", StatusQueued, 3)};
  make(records);
  m->Pump();
  ASSERT_TRUE(eventually([&] { return running("q1") && running("q2") && running("q3"); }));
  auto ids = [](const std::vector<View>& vs) {
    std::vector<std::string> out;
    for (const View& v : vs) out.push_back(v.ID);
    return out;
  };
  // Two running ones in queue order, then three finished ones, latest first. d2 and d4 both ended
  // at 900, and the later in the list, d4, comes first; d5 (700) follows, and d1 (500) and d3
  // (100) fall outside the three.
  EXPECT_EQ(ids(m->RecentViews(2, 3)), (std::vector<std::string>{"q1", "q2", "d4", "d2", "d5"}));
  EXPECT_EQ(ids(m->RecentViews(5, 10)), (std::vector<std::string>{"q1", "q2", "q3", "d4", "d2", "d5", "d1", "d3"}));
  EXPECT_EQ(ids(m->RecentViews(0, 0)), std::vector<std::string>{});
  const std::vector<View> one = m->RecentViews(1, 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], *m->View("q1")) << "the same view as the list's";
}

TEST_F(ManagerTest, SetRequestHeadersReplacesWhatTheNextStartSends) {
  settings.MaxConcurrent = 1;
  Record a = loaded("a", StatusError);
  a.Headers = {"https://old.example/page", "Old/1"};
  a.Cookies = "token=old";
  a.CookieJar = {Cookie{"token", "jar", "example.com", true, "/"}};
  make({a, loaded("b", StatusQueued, 1)});
  ASSERT_TRUE(m->SetRequestHeaders("a", {"https://new.example/page", "New/2"}, "token=new"));
  Record r = *m->Get("a");
  EXPECT_EQ(r.Headers, (ReqHeaders{"https://new.example/page", "New/2"}));
  EXPECT_EQ(r.Cookies, "token=new");
  EXPECT_TRUE(r.CookieJar.empty()) << "the jar holds the old link's cookies";
  // New headers do not restart the download; it waits for a resume.
  EXPECT_EQ(r.Status, StatusError);
  // A running download keeps what it runs with.
  m->Pump();
  ASSERT_TRUE(eventually([&] { return running("b"); }));
  // Refused while running, and the record keeps its old cookies too.
  EXPECT_FALSE(m->SetRequestHeaders("b", {"", "X/1"}, "x=1"));
  EXPECT_EQ(m->Get("b")->Cookies, "");
  EXPECT_FALSE(m->SetRequestHeaders("missing", {}, ""));
}

// ---- start-up and shutdown -------------------------------------------------------------------

TEST_F(ManagerTest, StartupNormalisesStatuses) {
  struct Case {
    DownloadStatus before;
    bool resume;
    DownloadStatus after;
  };
  // No run survives a restart, so the three running statuses and "queued" become queued or paused
  // by the setting. Paused, failed and completed stay as they were.
  const Case cases[] = {
      {StatusConnecting, true, StatusQueued},   {StatusDownloading, true, StatusQueued},
      {StatusFinishing, true, StatusQueued},    {StatusQueued, true, StatusQueued},
      {StatusConnecting, false, StatusPaused},  {StatusDownloading, false, StatusPaused},
      {StatusFinishing, false, StatusPaused},   {StatusQueued, false, StatusPaused},
      {StatusPaused, true, StatusPaused},       {StatusError, true, StatusError},
      {StatusCompleted, false, StatusCompleted},
  };
  for (const Case& c : cases) {
    settings.ResumeOnStartup = c.resume;
    // With no slots a queued download stays queued, and the status seen is the one set on loading.
    settings.MaxConcurrent = 0;
    make({loaded("r", c.before)});
    EXPECT_EQ(status("r"), c.after) << c.before << " resume=" << c.resume;
    m.reset();
  }
}

TEST_F(ManagerTest, ShutdownQueuesRunningDownloadsForTheNextStart) {
  make({loaded("run", StatusQueued, 1), loaded("idle", StatusPaused, 2)});
  m->Pump();
  FakeDownloader* d = fakes.get("run");
  ASSERT_TRUE(d && d->Running());
  m->Shutdown();
  EXPECT_EQ(d->pauses.load(), 1);
  // The fake reports "paused" when it is stopped, yet the record ends as queued. That is what
  // tells it, at the next start, from "idle", which was paused before.
  EXPECT_EQ(status("run"), StatusQueued);
  EXPECT_EQ(status("idle"), StatusPaused);
  // Taken after the shutdown, this text is what the next two managers load.
  const std::string file = m->MarshalRecords();

  // Nothing starts after shutdown.
  m->StartImmediately("idle");
  m->Pump();
  EXPECT_FALSE(running("idle"));
  EXPECT_FALSE(running("run"));
  m.reset();
  // The same saved list is loaded twice: with resuming on "run" starts again, with it off it is
  // paused; "idle" is paused both times.
  for (bool resume : {true, false}) {
    settings.ResumeOnStartup = resume;
    make(UnmarshalRecords(file).Value);
    m->Pump();
    EXPECT_EQ(running("run"), resume);
    EXPECT_EQ(status("run"), resume ? StatusConnecting : StatusPaused);
    EXPECT_EQ(status("idle"), StatusPaused);
    m.reset();
  }
}

// ---- tick, speed and views -------------------------------------------------------------------

TEST_F(ManagerTest, TickKeepsNinetySamplesAndSendsOneFinalZero) {
  make({loaded("r", StatusQueued, 1)});
  m->Pump();
  FakeDownloader* d = fakes.get("r");
  // 1000 bytes in each half second is 2000 bytes per second, for 200 ticks.
  for (int i = 0; i < 200; ++i) {
    d->bytes(1000);
    clock.advance(500ms);
    m->TickNow();
  }
  EXPECT_EQ(log.count("tick 1 2000"), 199);  // the first tick of a meter only records the time
  // The history keeps the latest 90 of the samples and drops older ones.
  EXPECT_EQ(m->Details("r")->History.size(), 90u);
  EXPECT_EQ(m->Details("r")->History.back(), 2000);
  EXPECT_EQ(m->GlobalHistory().size(), 90u);
  // Every sixth tick asks for a save while something runs: 200 / 6 gives 33.
  EXPECT_EQ(log.count("save 1000"), 200 / 6);
  EXPECT_EQ(d->ticks.load(), 200);

  m->Pause({"r"});
  log.clear();
  // The first tick after the pause sends a zero so that a display can drop to 0; the second finds
  // nothing new and sends none.
  m->TickNow();
  m->TickNow();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"tick 0 0"});
  EXPECT_EQ(m->Details("r")->History, std::vector<int64_t>{});  // the paused state was dropped
}

TEST_F(ManagerTest, TickTotalIsTheSumOfTheRowsSpeeds) {
  make({loaded("a", StatusQueued, 1), loaded("b", StatusQueued, 2), loaded("c", StatusQueued, 3)});
  m->Pump();
  // Gives the three meters their starting time; speeds come from the next tick on.
  m->TickNow();
  // Uneven bursts: each meter smooths its own, and the total must still be their sum.
  const int64_t rates[][3] = {{300'000, 10'000, 0}, {0, 250'000, 90'000}, {120'000, 0, 700'000}, {5'000, 5'000, 5'000}};
  for (const auto& r : rates) {
    fakes.get("a")->bytes(r[0]);
    fakes.get("b")->bytes(r[1]);
    fakes.get("c")->bytes(r[2]);
    clock.advance(500ms);
    m->TickNow();
  }
  std::lock_guard lock(ticksMu);
  ASSERT_GE(ticks.size(), 4u);
  for (const TickEvent& t : ticks) {
    int64_t sum = 0;
    for (const engine::View& v : t.Updates) sum += v.Speed;
    EXPECT_EQ(t.Speed, sum);
  }
  // Guards the loop above, which would also pass if each speed were 0.
  EXPECT_GT(ticks.back().Speed, 0);
}

TEST_F(ManagerTest, EtaFollowsSmoothedSpeedThenTheAverageAfterTenSeconds) {
  Record r = loaded("r", StatusQueued, 1);
  r.Size = 1'000'000;
  Record unknown = loaded("u", StatusQueued, 2);
  unknown.Size = -1;
  make({r, unknown});
  m->Pump();
  m->TickNow();  // the meters' first tick
  fakes.get("r")->bytes(100'000);
  fakes.get("u")->bytes(100'000);
  clock.advance(1s);
  m->TickNow();

  engine::View v = *m->View("r");
  EXPECT_EQ(v.Speed, 100'000);
  EXPECT_EQ(v.Received, 100'000);
  EXPECT_EQ(v.ETA, 9);  // 900,000 left at the smoothed 100,000/s
  EXPECT_EQ(v.Connections, 3);
  EXPECT_FALSE(v.Stalled);
  // Without a size there is nothing to divide, so the time left is -1 for unknown.
  EXPECT_EQ(m->View("u")->ETA, -1);

  clock.advance(8900ms);  // 9.9 s after the start
  // No tick came since, so the smoothed speed is still 100,000/s and the answer still 9.
  EXPECT_EQ(m->View("r")->ETA, 9);

  clock.advance(100ms);  // 10 s: the average since the start, 10,000/s
  v = *m->View("r");
  // 100,000 bytes in 10 s average 10,000/s, and the 900,000 left take 90 s.
  EXPECT_EQ(v.ETA, 90);
  EXPECT_EQ(v.Elapsed, 10'000);
  // The last bytes came 10 s ago by the fake clock.
  EXPECT_TRUE(v.Stalled);
}

TEST_F(ManagerTest, ViewsDetailsAndTheFile) {
  // A list never filled stays null; an emptied one stays [] through a load and a save.
  makeList(std::nullopt);
  EXPECT_EQ(m->MarshalRecords(), "{\n \"downloads\": null\n}");
  // In the list of views a list that was never filled reads as empty, not as null.
  EXPECT_EQ(m->ViewsJSON(), "[]");
  m.reset();
  makeList(UnmarshalRecordList("{\"downloads\": []}").Value);
  EXPECT_EQ(m->MarshalRecords(), "{\n \"downloads\": []\n}");
  m.reset();

  Record hls = loaded("h", StatusPaused, 2);
  hls.Type = "hls";
  hls.HLS = HLSState{4, 4096, 10};
  Record seg = loaded("s", StatusPaused, 3);
  seg.Connections = 4;
  // The second range has no end, which the view shows as -1 below.
  seg.Segments = std::vector<SegState>{{0, 499, 100}, {500, std::nullopt, 0}};
  make({loaded("n", StatusPaused, 1), hls, seg});

  engine::Details never = *m->Details("n");
  nlohmann::ordered_json j = never;
  // A download that has not run gives empty lists here, while an unset error and completion time
  // are null.
  EXPECT_EQ(j["segments"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["history"], nlohmann::ordered_json::array());
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_TRUE(j["completedAt"].is_null());
  // Without a number of its own the download takes the 8 from the settings; "s" below has its own
  // 4.
  EXPECT_EQ(never.MaxConnections, 8);

  engine::Details h = *m->Details("h");
  EXPECT_EQ(std::get<HLSView>(h.Segments), (HLSView{10, 4, {}, {}}));

  engine::Details s = *m->Details("s");
  EXPECT_EQ(s.MaxConnections, 4);
  EXPECT_EQ(std::get<std::vector<SegView>>(s.Segments),
            (std::vector<SegView>{{0, 499, 100, false}, {500, -1, 0, false}}));

  std::vector<engine::View> views = m->Views();
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].ID, "n");
  EXPECT_EQ(views[2].ID, "s");
  EXPECT_EQ(m->ViewsJSON(), nlohmann::ordered_json(views).dump()) << "the list as text is the list of views";
  EXPECT_FALSE(m->View("missing").has_value());
  EXPECT_FALSE(m->Details("missing").has_value());
}

TEST_F(ManagerTest, TimerTaskPumpsOnceAndTicks) {
  // The one test with the real timer task: it calls neither Pump nor TickNow, so what happens
  // comes from the task.
  timers = true;
  make({loaded("r", StatusQueued, 1)});
  EXPECT_TRUE(eventually([&] { return running("r"); }));
  // The space after the 1 keeps "tick 10" and the like from matching.
  EXPECT_TRUE(eventually([&] { return log.countPrefix("tick 1 ") >= 2; }));
  m.reset();  // stops the timer task
}

// ---- after-done and the scheduler ------------------------------------------------------------

TEST_F(ManagerTest, AfterDoneFiresOnceWhenNothingIsLeft) {
  settings.MaxConcurrent = 1;
  make({loaded("a", StatusQueued, 1), loaded("b", StatusQueued, 2)});
  m->Pump();
  m->SetAfterDone(AfterDoneAction::Shutdown);
  EXPECT_EQ(m->AfterDone(), AfterDoneAction::Shutdown);

  // "b" is still queued, so the armed action has to wait.
  fakes.get("a")->complete();
  ASSERT_TRUE(eventually([&] { return running("b"); }));
  EXPECT_EQ(log.countPrefix("alldone"), 0);

  // A failed download counts as finished with: nothing runs or waits any more, and the action
  // fires.
  fakes.get("b")->fail("HTTP 404");
  ASSERT_TRUE(eventually([&] { return log.count("alldone shutdown") == 1; }));
  // Firing disarms the action and announces that, so the next Pump has nothing to raise.
  EXPECT_EQ(m->AfterDone(), AfterDoneAction::None);
  EXPECT_EQ(log.count("afterdone none"), 1);
  m->Pump();
  EXPECT_EQ(log.countPrefix("alldone"), 1);

  // Armed while nothing runs: fires at the next Pump. None disarms.
  m->SetAfterDone(AfterDoneAction::Sleep);
  m->Pump();
  EXPECT_EQ(log.count("alldone sleep"), 1);
  m->SetAfterDone(AfterDoneAction::Exit);
  m->SetAfterDone(AfterDoneAction::None);
  m->Pump();
  // Still the two from shutdown and sleep: exit was disarmed before a Pump could raise it.
  EXPECT_EQ(log.countPrefix("alldone"), 2);
  EXPECT_EQ(m->AfterDone(), AfterDoneAction::None);
}

TEST_F(ManagerTest, SchedulerStartsAndStopsTheQueueOncePerDay) {
  schedule = Scheduler{true, "08:00", true, "09:00", {1, 2, 3, 4, 5}, AfterDoneAction::Exit};
  Record failed = loaded("e", StatusError, 2);
  make({loaded("p", StatusPaused, 1), failed, loaded("c", StatusCompleted, 3)});
  // The fourth number is the weekday: 6 for this Saturday, 1 for the Monday, with 1 to 5 in the
  // schedule.
  const LocalTime saturday8{2024, 6, 1, 6, 8, 0};
  const LocalTime monday8{2024, 6, 3, 1, 8, 0};
  const LocalTime monday9{2024, 6, 3, 1, 9, 0};

  m->SchedulerCheckNow(saturday8);
  EXPECT_EQ(log.countPrefix("scheduled"), 0);

  // Repeated checks within the same minute must start the queue once.
  for (int i = 0; i < 4; ++i) m->SchedulerCheckNow(monday8);
  EXPECT_EQ(log.count("scheduled started"), 1);
  // The schedule starts paused and failed downloads alike and leaves the completed one.
  EXPECT_EQ(runningOf({"p", "e", "c"}), (std::vector<std::string>{"p", "e"}));
  EXPECT_EQ(m->AfterDone(), AfterDoneAction::Exit);

  for (int i = 0; i < 4; ++i) m->SchedulerCheckNow(monday9);
  EXPECT_EQ(log.count("scheduled stopped"), 1);
  // The downloads are stopped by another task, so the status has to be waited for.
  EXPECT_TRUE(eventually([&] { return status("p") == StatusPaused && status("e") == StatusPaused; }));
  // A new manager has no memory of having started that day, so the same Monday can be used again.
  m.reset();

  // A schedule that arms nothing leaves the user's action alone.
  schedule.AfterDone = AfterDoneAction::None;
  make({loaded("p", StatusPaused, 1)});
  m->SetAfterDone(AfterDoneAction::Sleep);
  m->SchedulerCheckNow(monday8);
  EXPECT_TRUE(running("p"));
  EXPECT_EQ(m->AfterDone(), AfterDoneAction::Sleep);
}

// ---- events ----------------------------------------------------------------------------------

TEST_F(ManagerTest, EventHandlersMayCallBackIntoTheManager) {
  // Null while the manager is being built and again while it is taken down, so the handlers leave
  // it alone then. Atomic because events can come from other threads.
  std::atomic<Manager*> self{nullptr};
  std::atomic<int> calls{0};
  auto reenter = [&](const std::string& id) {
    if (Manager* mm = self.load()) {
      mm->Views();
      mm->View(id);
      mm->Details(id);
      mm->Get(id);
      mm->AfterDone();
      mm->ReservedPaths("");
      mm->Pump();
      ++calls;
    }
  };
  extraEvents = [&](Events& ev) {
    ev.Added = [&](const engine::View& v) { reenter(v.ID); };
    ev.Changed = [&](const engine::View& v) { reenter(v.ID); };
    ev.Completed = [&](const engine::View& v) { reenter(v.ID); };
    ev.Tick = [&](const TickEvent&) { reenter(""); };
    ev.SaveSoon = [&](Duration) {
      if (Manager* mm = self.load()) mm->MarshalRecords();
    };
    ev.AllDone = [&](AfterDoneAction) {
      // Disarms from inside the very event that reports the action.
      if (Manager* mm = self.load()) mm->SetAfterDone(AfterDoneAction::None);
    };
  };
  make({});
  self = m.get();
  m->SetAfterDone(AfterDoneAction::Exit);
  AddRequest req;
  req.URL = "https://example.com/a";
  req.Filename = "a.bin";
  req.Start = true;
  auto [id, name] = m->Add(req);
  ASSERT_TRUE(running(id));
  fakes.get(id)->bytes(10);
  clock.advance(500ms);
  m->TickNow();
  fakes.get(id)->complete();
  EXPECT_TRUE(eventually([&] { return m->AfterDone() == AfterDoneAction::None; }));
  EXPECT_GT(calls.load(), 3);
  // Cleared before the reset: events raised during the shutdown must not call into a manager that
  // is being destroyed. The reset itself comes here because the handlers refer to this test's
  // local variables.
  self = nullptr;
  m.reset();
}

}  // namespace
}  // namespace engine
