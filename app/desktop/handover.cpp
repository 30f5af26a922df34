/*
 * Settles which copy of the program runs and brings an older copy's data along. takeOver drives
 * it: it lists the other running copies, passes the request to a newer one if there is one, and
 * otherwise closes them all and looks for data to move. Data comes from a closed copy first, and
 * from previousData only when no closed copy had any. moveData then copies the files and deletes
 * the originals last. An unknown version never counts as newer, so such a copy is closed and its
 * data may be taken.
 */
#include "app/desktop/handover.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/json_file.h"
#include "app/paths.h"
#include "base/log.h"
#include "win/autostart.h"
#include "win/file_version.h"
#include "win/identity.h"
#include "win/instances.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Versions compare part by part, so 2.0.30 is below this and closeCopy goes straight to Stop,
// while 2.0.31 and later get the message first.
constexpr appVersion firstWithQuitMessage{2, 0, 31};
constexpr const char* dataFolderName = "Fenwix Data";
constexpr std::array<const char*, 5> dataFiles = {"settings.json", "settings.json.bak", "downloads.json",
                                                  "downloads.json.bak", "error.log"};
// Milliseconds. A copy that ignores both the message and the stop holds up the start for 20 + 20 +
// 5 = 45 seconds.
constexpr int quitWaitMs = 20000;
constexpr int killWaitMs = 5000;

// Works on the text alone: "/opt/a/../b" becomes "/opt/b", while symbolic links are not resolved.
std::string clean(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// Paths of one folder compare equal with or without a trailing slash.
std::string folderKey(const std::string& path) {
  // The size check in the loop keeps the root folder "/" from becoming an empty string.
  std::string p = clean(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool newer(const appVersion& a, const appVersion& b) { return a > b; }

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The first argument of a desktop entry's Exec value, its string escapes and quoting undone.
std::string firstExecArgument(const std::string& value) {
  // Two layers are undone in turn. This pass turns each doubled backslash into one; the quoted
  // pass below then drops the backslash before an escaped character. So "/opt/a\\$b" in quotes
  // becomes "/opt/a\$b" and then /opt/a$b.
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    unescaped += value[i];
  }
  // An unquoted argument ends at the first space, or takes the whole value when there is none.
  if (unescaped.empty() || unescaped[0] != '"') return unescaped.substr(0, unescaped.find(' '));
  std::string arg;
  for (size_t i = 1; i < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (c == '"') return arg;
    if (c == '\\' && i + 1 < unescaped.size()) c = unescaped[++i];
    arg += c;
  }
  return "";  // no closing quote
}

// The program the autostart entry runs, or "".
std::string autostartProgram() {
  std::ifstream in(win::AutostartPath());
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Exec=", 0) == 0) return firstExecArgument(line.substr(5));
  }
  return "";
}

struct Candidate {
  std::string dir;
  bool verOK = false;
  appVersion ver;
};

// Step 3 of finding previous data: the most recently used "Fenwix Data" of a sibling folder.
Candidate siblingData(const std::string& root, const std::string& program, const appVersion& current) {
  Candidate best;
  int64_t bestUsed = 0;
  fs::path ownFolder = fs::path(program).parent_path();
  std::string exeName = fs::path(program).filename().string();
  std::error_code ec;
  // If the parent folder can't be read, the error code leaves the loop without entries and the
  // result has an empty dir.
  for (const fs::directory_entry& e : fs::directory_iterator(ownFolder.parent_path(), ec)) {
    std::error_code dirEc;
    if (!e.is_directory(dirEc)) continue;
    std::string folder = e.path().string();
    if (folderKey(folder) == folderKey(ownFolder.string()) || !underRoot(root, folder)) continue;
    std::string data = (e.path() / dataFolderName).string();
    int64_t used = lastUsed(data);
    // 0 means the folder holds neither file. On equal times the folder met first stays.
    if (used == 0 || used <= bestUsed) continue;
    appVersion v;
    // The sibling's executable is looked for under this program's own file name. Without a
    // readable version its data still qualifies.
    bool ok = fileVersion((e.path() / exeName).string(), &v);
    // Data of a newer version is left alone, so that an older program does not take it over.
    if (ok && newer(v, current)) continue;
    best = {data, ok, v};
    bestUsed = used;
  }
  return best;
}

// Errors are ignored: a file that can't be deleted stays, and the others are still tried.
void removeAll(const std::vector<fs::path>& paths) {
  std::error_code ec;
  for (const fs::path& p : paths) fs::remove(p, ec);
}

}  // namespace

std::string appVersion::Text() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Patch);
}

bool parseVersion(const std::string& text, appVersion* out) {
  std::string t = text.substr(0, text.find('-'));
  std::vector<std::string> parts;
  std::stringstream in(t);
  for (std::string part; std::getline(in, part, '.');) parts.push_back(part);
  if (parts.size() < 3) return false;
  int values[3];
  for (int i = 0; i < 3; ++i) {
    const std::string& p = parts[static_cast<size_t>(i)];
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), values[i]);
    // The whole part must be digits: "4x" stops short of its end and fails. `out` is written only
    // after all three parts pass.
    if (p.empty() || ec != std::errc() || end != p.data() + p.size()) return false;
  }
  *out = {values[0], values[1], values[2]};
  return true;
}

bool fileVersion(const std::string& exe, appVersion* out) {
  std::string text;
  return win::FileVersionText(exe, &text) && parseVersion(text, out);
}

bool hasData(const std::string& dir) {
  std::error_code ec;
  return fs::exists(fs::path(dir) / "settings.json", ec) || fs::exists(fs::path(dir) / "downloads.json", ec);
}

std::string dataDirOf(const std::string& exe) {
  fs::path beside = fs::path(exe).parent_path() / dataFolderName;
  if (hasData(beside.string())) return beside.string();
  std::error_code ec;
  if (fs::exists(beside, ec)) return "";
  std::string config = (fs::path(configHome(processEnv)) / "Fenwix").string();
  return hasData(config) ? config : "";
}

HandoverRoot handoverRoot() {
  std::string root = processEnv("FENWIX_HANDOVER_ROOT");
  if (!processEnv("FENWIX_HOME").empty() && root.empty()) return {"", false};
  // underRoot adds a slash of its own, so the root is stored without a trailing one.
  return {root.empty() ? "." : folderKey(root), true};
}

bool underRoot(const std::string& root, const std::string& path) {
  if (root == ".") return true;
  // The added slash keeps the match to whole folder names: with root "/t/a", "/t/a/x" matches but
  // "/t/ab/x" does not, nor does "/t/a" itself.
  return clean(path).rfind(root + "/", 0) == 0;
}

int64_t lastUsed(const std::string& dir) {
  int64_t latest = 0;
  for (const char* name : {"settings.json", "downloads.json"}) {
    std::error_code ec;
    auto t = fs::last_write_time(fs::path(dir) / name, ec);
    if (ec) continue;
    // The file clock may count from another epoch, so the time is converted to the system clock to
    // give Unix milliseconds.
    auto sys = std::chrono::file_clock::to_sys(t);
    latest = std::max<int64_t>(latest, std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count());
  }
  return latest;
}

PreviousData previousData(const std::string& root, const appVersion& current, const std::string& program) {
  std::vector<std::string> candidates;
  if (auto record = win::ReadCopyRecord(win::CopyRecordPath(root != ".")); record.Ok() && !record.Value.Exe.empty())
    candidates.push_back(record.Value.Exe);
  // The autostart entry is consulted only when the hand-over is not confined to a folder.
  if (root == ".") {
    if (std::string exe = autostartProgram(); !exe.empty()) candidates.push_back(exe);
  }
  for (const std::string& exe : candidates) {
    if (clean(exe) == clean(program) || !underRoot(root, exe)) continue;
    std::string dir = dataDirOf(exe);
    if (dir.empty()) continue;
    appVersion v;
    // An unreadable version does not rule the data out; the caller learns that it is unknown. A
    // version known to be newer moves the search on to the next candidate.
    if (!fileVersion(exe, &v)) return {dir, false, {}};
    if (newer(v, current)) continue;
    return {dir, true, v};
  }
  Candidate sibling = siblingData(root, program, current);
  return {sibling.dir, sibling.verOK, sibling.ver};
}

void closeCopy(otherCopy& copy) {
  if (copy.verOK && copy.ver >= firstWithQuitMessage) {
    // The message is only a request: if the copy is still there after the wait, control falls
    // through to the stop below.
    win::sendCopyData(copy.key, win::CopyDataQuit, "quit");
    if (copy.proc.WaitExit(quitWaitMs)) return;
  }
  // The orderly stop of a desktop session: the copy saves its state and quits.
  copy.proc.Stop();
  if (copy.proc.WaitExit(quitWaitMs)) return;
  copy.proc.Kill();
  copy.proc.WaitExit(killWaitMs);
}

std::string copyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errnoText("open " + from);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    // The error text is built before close, which could overwrite errno.
    std::string e = errnoText("create " + to);
    ::close(in);
    return e;
  }
  std::string error;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errnoText("read " + from);
      break;
    }
    if (n == 0) break;
    // write may take only part of the buffer: if 4096 of 65536 bytes go out, the next round starts
    // at 4096 and offers the remaining 61440.
    for (ssize_t done = 0; done < n && error.empty();) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) error = errnoText("write " + to);
      else done += w;
    }
    if (!error.empty()) break;
  }
  // moveData deletes the source once this function reports success, so the bytes must have reached
  // the disk first.
  if (error.empty() && ::fsync(out) != 0) error = errnoText("flush " + to);
  // close can still report a failed write; it counts only if no earlier error was recorded.
  if (::close(out) != 0 && error.empty()) error = errnoText("close " + to);
  ::close(in);
  return error;
}

std::string moveData(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return "create " + to + ": " + ec.message();
  std::vector<fs::path> copied, sources;
  for (const char* name : dataFiles) {
    fs::path src = fs::path(from) / name;
    fs::path dst = fs::path(to) / name;
    std::error_code existsEc;
    if (!fs::exists(src, existsEc)) continue;
    // A log already in `to` is kept, and the one in `from` then stays where it is, since it is not
    // added to the sources.
    if (std::string(name) == "error.log" && fs::exists(dst, existsEc)) continue;
    if (std::string error = copyFile(src.string(), dst.string()); !error.empty()) {
      // The failed target may be half written, so it joins the list and is removed with the
      // others.
      copied.push_back(dst);
      removeAll(copied);
      return error;
    }
    copied.push_back(dst);
    sources.push_back(src);
  }
  // Reached only when every file found was copied, so a failure midway leaves the originals whole.
  removeAll(sources);
  return "";
}

TakeOver takeOver(const std::string& instanceKey, const std::string& text, const std::string& dataDir,
                  const std::string& program, const appVersion& current) {
  TakeOver result;
  HandoverRoot root = handoverRoot();
  if (!root.Enabled) return result;

  std::vector<otherCopy> copies;
  for (const std::string& key : win::OtherInstances(instanceKey)) {
    otherCopy c;
    c.key = key;
    c.proc = win::ProcessHandle(win::InstancePid(key));
    // A copy that ended since the listing has no valid process and is skipped.
    if (!c.proc.Valid()) continue;
    c.exe = c.proc.Exe();
    if (c.exe.empty() || !underRoot(root.Root, c.exe)) continue;
    // The running image, even when its file was replaced since.
    c.verOK = fileVersion("/proc/" + std::to_string(c.proc.Pid()) + "/exe", &c.ver);
    copies.push_back(std::move(c));
  }

  // All copies are checked for a newer one before any is closed, so handing the request over
  // leaves every other copy running.
  for (const otherCopy& c : copies) {
    if (c.verOK && newer(c.ver, current)) {
      win::sendCopyData(c.key, win::CopyDataOpen, text);
      result.NewerTookIt = true;
      return result;
    }
  }

  std::string oldDir;
  bool oldVerOK = false;
  appVersion oldVer;
  for (otherCopy& c : copies) {
    closeCopy(c);
    result.ClosedOlder = true;
    if (oldDir.empty()) {
      // The folder is looked up after the copy was closed, so that files it saved while quitting
      // count. The first closed copy that has data decides.
      oldDir = dataDirOf(c.exe);
      oldVerOK = c.verOK;
      oldVer = c.ver;
    }
  }

  // Data of this copy's own is never replaced, even if other copies were just closed.
  if (hasData(dataDir)) return result;
  if (oldDir.empty()) {
    PreviousData prev = previousData(root.Root, current, program);
    oldDir = prev.Dir;
    oldVerOK = prev.VersionKnown;
    oldVer = prev.Version;
  }
  if (oldDir.empty() || folderKey(oldDir) == folderKey(dataDir) || (oldVerOK && newer(oldVer, current))) return result;

  // A failed move does not stop the start: the result leaves MovedFrom empty, though ClosedOlder
  // may be set.
  if (std::string error = moveData(oldDir, dataDir); !error.empty()) {
    base::logf("update: could not move the data in %s: %s", oldDir.c_str(), error.c_str());
    return result;
  }
  if (oldVerOK) {
    base::logf("update: moved the settings and downloads of version %s here from %s", oldVer.Text().c_str(), oldDir.c_str());
  } else {
    base::logf("update: moved the settings and downloads here from %s", oldDir.c_str());
  }
  result.MovedFrom = oldDir;
  result.VersionKnown = oldVerOK;
  result.Version = oldVer;
  return result;
}

appVersion runningVersion(const std::string& fallback) {
  appVersion v;
  // `v` is set by whichever source parses first; if neither does, the version is 0.0.0.
  if (fileVersion("/proc/self/exe", &v) || parseVersion(fallback, &v)) return v;
  return {};
}

void rememberThisCopy(const std::string& program, const std::string& version) {
  HandoverRoot root = handoverRoot();
  if (!root.Enabled) return;
  // A confined hand-over writes to a separate record, the same one previousData reads under that
  // root.
  win::WriteCopyRecord(win::CopyRecordPath(root.Root != "."), {program, version});
}

}  // namespace app
