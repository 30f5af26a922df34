/*
 * Loads the saved downloads in two passes: parsing drops entries that cannot be records, then
 * cleaning repairs or drops the records themselves. Both passes add to one list of repairs, and a
 * copy of the file is set aside only if that list has lines.
 */
#include "app/download_list.h"

#include "app/json_file.h"
#include "base/error.h"
#include "engine/record_place.h"

namespace app {

namespace {

// Cleans every record read (record_place.h), leaving out those that cannot be placed; one line
// per record changed or left out.
std::vector<std::string> cleanRecords(engine::RecordList& list) {
  std::vector<std::string> lines;
  // A list that was never filled stays so, rather than turning into an empty one.
  if (!list) return lines;
  std::vector<engine::Record> kept;
  kept.reserve(list->size());
  for (engine::Record& r : *list) {
    std::string change;
    const bool placed = engine::CleanReadRecord(r, &change);
    // The line is built before the record is moved from, as it needs the ID.
    if (!change.empty()) lines.push_back("download " + r.ID + ": " + change + (placed ? "" : "; left it out"));
    if (placed) kept.push_back(std::move(r));
  }
  *list = std::move(kept);
  return lines;
}

}  // namespace

engine::RecordList LoadDownloadList(const std::string& dataDir, std::string* notice) {
  engine::RecordList list;
  base::Error why;
  std::vector<std::string> repairs;
  const std::string taken = loadJSON(
      dataDir + "/downloads.json",
      [&](const std::string& text) {
        std::vector<std::string> skipped;
        auto r = engine::UnmarshalRecordList(text, &skipped);
        if (!r.Ok()) {
          // Kept for the notice, which the second callback writes.
          why = r.Err;
          return false;
        }
        list = std::move(r.Value);
        for (std::string& s : skipped) repairs.push_back(s + "; left it out");
        return true;
      },
      [&](const std::string& path, const std::string&) {
        std::string aside = keepDamagedCopy(path, KeepAs::Move);
        *notice += path + " could not be read (" + why.Text() + "); kept it as " + aside + "\n";
      });
  for (std::string& line : cleanRecords(list)) repairs.push_back(std::move(line));
  if (repairs.empty()) return list;
  // Copied, not moved: this file was readable and stays in place until the next save.
  std::string aside = keepDamagedCopy(taken, KeepAs::Copy);
  for (const std::string& line : repairs) *notice += taken + ": " + line + "\n";
  *notice += taken + ": kept the file as it was as " + aside + "\n";
  return list;
}

}  // namespace app
