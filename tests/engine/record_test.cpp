/*
 * Pins down the JSON text of the stored download list, the JSON of views and events, the format of
 * new record IDs, and what unset callbacks do. List tests mostly send records through
 * MarshalRecords and back through UnmarshalRecords, or feed hand-written JSON to the reader and
 * compare the result with a Record built in code. View tests compare the to_json output and the
 * text of AppendViewJSON with literal strings, so key order counts as well as content. fullRecord
 * and kFullFile describe one record, as sampleView, kViewKeys and kViewTail describe one view, so
 * a change to a field must be made on both sides. The tests share no mutable state and can run in
 * any order.
 */
#include "engine/record.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/downloader.h"
#include "engine/view.h"

namespace engine {
namespace {

using nlohmann::ordered_json;

// Fills the keys that are left out of the text when zero, such as queuedAt, cookieJar, elapsed and
// autoDir, so that kFullFile shows where they stand. The remaining optional keys (rangesIgnored,
// etag, lastModified, checksum, speedLimit) stay unset here and are covered by
// WrittenTextIsTheIndentedDocument.
Record fullRecord() {
  Record r;
  r.ID = "0b6f2c1e-8d3a-4f5b-9c7d-1e2f3a4b5c6d";
  r.URL = "https://example.com/a.zip";
  r.FinalURL = "https://cdn.example.com/a.zip";
  r.Type = engine::DownloadType::HTTP;
  r.Filename = "a.zip";
  r.Dir = "/home/u/Downloads";
  r.Category = "compressed";
  r.Size = 1048576;
  r.Resumable = true;
  r.Mime = "application/zip";
  r.Status = StatusPaused;
  r.Error = "HTTP 503";
  r.AddedAt = 1700000000000;
  r.QueuedAt = 1700000001000;
  r.Downloaded = 524288;
  r.Headers = {"https://example.com/", "Mozilla/5.0"};
  r.Cookies = "sid=1";
  r.CookieJar = {{"sid", "1", "example.com", true, "/"}};
  r.Connections = 8;
  r.Description = "note";
  // End is inclusive: 0 to 524287 is 524288 bytes, all written, which matches Downloaded. The
  // second segment starts at the next byte and has no known end, which is written as null.
  r.Segments = std::vector<SegState>{{0, 524287, 524288}, {524288, std::nullopt, 0}};
  r.HLS = HLSState{3, 4096, 10};
  r.Elapsed = 60000;
  // Fits the other sample values: 524288 bytes in 60000 ms is 524288 / 60 = 8738.1 bytes per
  // second, without the fraction.
  r.AvgSpeed = 8738;
  r.Duration = 12.5;
  r.SizeChanged = true;
  r.GuessedName = true;
  r.AutoDir = true;
  return r;
}

// Compared byte for byte, so the one-space indent, the key order and the missing final newline are
// all part of the expected format. sizeEstimated and completedAt appear although they are false
// and 0, because those keys are written even when zero.
constexpr const char* kFullFile = R"({
 "downloads": [
  {
   "id": "0b6f2c1e-8d3a-4f5b-9c7d-1e2f3a4b5c6d",
   "url": "https://example.com/a.zip",
   "finalUrl": "https://cdn.example.com/a.zip",
   "type": "http",
   "filename": "a.zip",
   "dir": "/home/u/Downloads",
   "category": "compressed",
   "size": 1048576,
   "sizeEstimated": false,
   "resumable": true,
   "mime": "application/zip",
   "status": "paused",
   "error": "HTTP 503",
   "addedAt": 1700000000000,
   "completedAt": 0,
   "queuedAt": 1700000001000,
   "downloaded": 524288,
   "headers": {
    "referrer": "https://example.com/",
    "userAgent": "Mozilla/5.0"
   },
   "cookies": "sid=1",
   "cookieJar": [
    {
     "name": "sid",
     "value": "1",
     "domain": "example.com",
     "hostOnly": true,
     "path": "/"
    }
   ],
   "connections": 8,
   "description": "note",
   "segments": [
    {
     "start": 0,
     "end": 524287,
     "written": 524288
    },
    {
     "start": 524288,
     "end": null,
     "written": 0
    }
   ],
   "hls": {
    "done": 3,
    "bytes": 4096,
    "total": 10
   },
   "elapsed": 60000,
   "avgSpeed": 8738,
   "duration": 12.5,
   "sizeChanged": true,
   "guessedName": true,
   "autoDir": true
  }
 ]
})";

// Returns the keys in the order they were written. This relies on ordered_json keeping insertion
// order; a plain nlohmann::json would sort them and hide a change of order.
std::vector<std::string> keysOf(const ordered_json& obj) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.push_back(k);
  return keys;
}

TEST(RecordFile, FullRecordWritesExactTextAndReadsBack) {
  std::string text = MarshalRecords(std::vector<Record>{fullRecord()});
  EXPECT_EQ(text, kFullFile);

  // Value is looked at only after Ok() has been asserted. ASSERT ends the test at once, so a
  // failed read is reported with its error text instead of an index into an empty list.
  auto back = UnmarshalRecords(text);
  ASSERT_TRUE(back.Ok()) << back.Err.Text();
  ASSERT_EQ(back.Value.size(), 1u);
  EXPECT_EQ(back.Value[0], fullRecord());
}

TEST(RecordFile, ZeroFieldsAreLeftOutAndProgressIsNull) {
  Record r;
  r.ID = "x";
  // auto makes a copy of the entry, so j stays valid after the temporary document that [0] refers
  // into is destroyed at the end of the statement.
  auto j = ordered_json::parse(MarshalRecords(std::vector<Record>{r}))["downloads"][0];
  // These keys are present even in a nearly empty record. Missing from the list, compared with
  // kFullFile, are queuedAt, cookieJar, elapsed, avgSpeed, duration, sizeChanged, guessedName and
  // autoDir, which are written only when set.
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{
                           "id", "url", "finalUrl", "type", "filename", "dir", "category", "size",
                           "sizeEstimated", "resumable", "mime", "status", "error", "addedAt",
                           "completedAt", "downloaded", "headers", "cookies", "connections",
                           "description", "segments", "hls"}));
  // Absent progress is an explicit null, not a missing key and not an empty list.
  EXPECT_TRUE(j["segments"].is_null());
  EXPECT_TRUE(j["hls"].is_null());

  auto back = UnmarshalRecords(MarshalRecords(std::vector<Record>{r}));
  ASSERT_TRUE(back.Ok());
  EXPECT_EQ(back.Value, std::vector<Record>{r});
}

TEST(RecordFile, NeverFilledAndEmptiedListsBothReadBackEmpty) {
  struct Case {
    std::optional<std::vector<Record>> list;
    const char* text;
  };
  // The writer keeps "no list" (null) apart from "empty list" ([]), but UnmarshalRecords gives an
  // empty vector for both. UnmarshalRecordList is the call that keeps the difference.
  for (const Case& c : {Case{std::nullopt, "{\n \"downloads\": null\n}"},
                        Case{std::vector<Record>{}, "{\n \"downloads\": []\n}"}}) {
    std::string text = MarshalRecords(c.list);
    EXPECT_EQ(text, c.text);
    auto back = UnmarshalRecords(text);
    ASSERT_TRUE(back.Ok()) << c.text;
    EXPECT_TRUE(back.Value.empty());
  }
  auto noKey = UnmarshalRecords("{}");
  ASSERT_TRUE(noKey.Ok());
  EXPECT_TRUE(noKey.Value.empty());
}

TEST(RecordFile, UnknownKeysIgnoredMissingKeysZero) {
  auto back = UnmarshalRecords(R"({"version": 3, "downloads": [
    {"id": "a", "status": "queued", "extra": {"deep": [1, 2]}, "headers": {"referrer": "r", "x": 1}}
  ]})");
  ASSERT_TRUE(back.Ok()) << back.Err.Text();
  // Starting from a default Record also checks what missing keys become: anything not set below,
  // UserAgent included, must equal the member's default.
  Record want;
  want.ID = "a";
  want.Status = StatusQueued;
  want.Headers.Referrer = "r";
  EXPECT_EQ(back.Value, std::vector<Record>{want});
}

// Every status a list can hold reads as itself and is written back with the same text, so lists
// written before statuses were a type load identically; a text that names no status (a damaged
// or hand-edited list) reads as paused, from which the user can resume it.
TEST(RecordFile, StatusTextsReadAndWriteUnchanged) {
  const std::vector<std::string> texts = {"queued", "connecting", "downloading", "finishing",
                                          "paused", "error",      "completed"};
  for (const std::string& text : texts) {
    // The first raw string ends with the quote that opens the status value and the last one begins
    // with the quote that closes it, so for "queued" the entry reads {"id": "a", "status":
    // "queued"}.
    const std::string file = R"({"downloads": [{"id": "a", "status": ")" + text + R"("}]})";
    auto back = UnmarshalRecords(file);
    ASSERT_TRUE(back.Ok()) << back.Err.Text();
    EXPECT_EQ(StatusText(back.Value.at(0).Status), text);
    EXPECT_EQ(ordered_json::parse(MarshalRecords(back.Value))["downloads"][0]["status"], text);
    // A view carries the status as the same text as the file, so both outputs are checked against
    // one list of texts.
    View v;
    v.Status = back.Value.at(0).Status;
    EXPECT_EQ(ordered_json(v)["status"], text);
  }
  // Four ways to name no status: wrong letter case, an unknown word, a number, and no status key
  // at all. Each fragment completes the same entry, and the entry is kept in each case.
  for (const char* odd : {R"("status": "Paused")", R"("status": "running")", R"("status": 3)", R"("x": 1)"}) {
    auto back = UnmarshalRecords(std::string(R"({"downloads": [{"id": "a", )") + odd + "}]}");
    ASSERT_TRUE(back.Ok()) << back.Err.Text();
    EXPECT_EQ(back.Value.at(0).Status, StatusPaused) << odd;
  }
}

TEST(RecordFile, WrongTypedValuesReadAsZero) {
  // Numbers are taken only if they are whole and fit the field: 2048.0 reads as 2048 and 9.0 as 9,
  // while 1.5, 1e300 and 18446744073709551615 (above the int64 maximum) read as 0. A bad value
  // costs just its own field, never the entry.
  auto back = UnmarshalRecords(R"({"downloads": [{
    "id": 5, "size": "big", "resumable": "yes", "connections": 1e12, "headers": "x",
    "hls": [1], "cookieJar": [1, {"name": "a", "hostOnly": 1}], "elapsed": 1.5, "duration": "long",
    "queuedAt": 18446744073709551615, "addedAt": 1e300, "completedAt": -1e300, "downloaded": 2048.0,
    "segments": [{"start": "a", "end": -5, "written": 10}, {"start": 7, "end": 9.0}]
  }]})");
  ASSERT_TRUE(back.Ok()) << back.Err.Text();
  // Status and Type are absent from the input and not set here, so the comparison also requires a
  // default Record to hold the values that missing keys read as: paused and HTTP.
  Record want;
  // The bare 1 in cookieJar is dropped and the cookie after it is kept, with hostOnly false
  // because 1 is not a boolean. Segments are stricter, as the second half of this test shows.
  want.CookieJar = {Cookie{.Name = "a"}};
  want.Downloaded = 2048;
  // In the first segment the text "a" becomes start 0 and the negative end becomes "no end", while
  // written keeps its 10. In the second the missing written becomes 0.
  want.Segments = std::vector<SegState>{{0, std::nullopt, 10}, {7, 9, 0}};
  EXPECT_EQ(back.Value, std::vector<Record>{want});

  // A progress list with a broken entry is dropped whole: the download starts afresh instead of
  // skipping a range.
  auto broken = UnmarshalRecords(R"({"downloads": [{"segments": [{"start": 0}, 3]}]})");
  ASSERT_TRUE(broken.Ok());
  EXPECT_FALSE(broken.Value.at(0).Segments.has_value());
}

TEST(RecordFile, MalformedFilesAreRefusedWithoutCrashing) {
  // 100000 nested arrays would exhaust the call stack of a reader that recurses once per level, so
  // the reader has to handle depth without recursion.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& text : std::vector<std::string>{
           "", "   ", "not json", "[1, 2]", "null", R"({"downloads": 5})", R"({"downloads": {"a": 1}})",
           R"({"downloads": [{"id": "a")",
           "{\"downloads\": [{\"id\": \"a\xff\"}]}", deep}) {
    auto got = UnmarshalRecords(text);
    EXPECT_FALSE(got.Ok()) << text.substr(0, 60);
    // rfind with position 0 can match only at the very start, so this is a prefix test: an error
    // must begin with "download list: ".
    EXPECT_EQ(got.Err.Text().rfind("download list: ", 0), 0u) << got.Err.Text();
  }
  // Deep nesting under an unknown key is only skipped.
  auto nested = UnmarshalRecords(R"({"downloads": [{"id": "a", "x": )" + deep + "}]}");
  ASSERT_TRUE(nested.Ok()) << nested.Err.Text();
  EXPECT_EQ(nested.Value.at(0).ID, "a");
}

// One entry that is not an object is left out, not the whole list.
TEST(RecordFile, AnEntryThatIsNotAnObjectIsSkippedAndNamed) {
  std::vector<std::string> skipped;
  auto got = UnmarshalRecords(R"({"downloads": [1, {"id": "a"}, "b", null, [{"id": "x"}], {"id": "c"}]})", &skipped);
  ASSERT_TRUE(got.Ok()) << got.Err.Text();
  ASSERT_EQ(got.Value.size(), 2u);
  EXPECT_EQ(got.Value[0].ID, "a");
  EXPECT_EQ(got.Value[1].ID, "c");
  // The numbers are zero-based positions in the file and count skipped entries too: "c" is
  // got.Value[1] but entry 5 of the file, and entry 1 is missing here because it was read.
  EXPECT_EQ(skipped, (std::vector<std::string>{"entry 0 is not an object", "entry 2 is not an object",
                                               "entry 3 is not an object", "entry 4 is not an object"}));
  EXPECT_TRUE(UnmarshalRecords(R"({"downloads": [7]})").Ok()) << "without a list for the lines";
}

// Every download type a list can hold reads as itself and is written back, into the file and
// into a view, with the same text, so lists written before types were an enum load identically.
// A missing or wrong-typed "type" reads as its zero value, like every other field.
TEST(RecordFile, TypeTextsReadAndWriteUnchanged) {
  for (const char* text : {"http", "hls"}) {
    auto back = UnmarshalRecords(std::string(R"({"downloads": [{"id": "a", "type": ")") + text + R"("}]})");
    ASSERT_TRUE(back.Ok()) << back.Err.Text();
    ASSERT_EQ(back.Value.size(), 1u) << text;
    EXPECT_EQ(DownloadTypeText(back.Value[0].Type), text);
    EXPECT_EQ(ordered_json::parse(MarshalRecords(back.Value))["downloads"][0]["type"], text);
    View v;
    v.Type = back.Value[0].Type;
    EXPECT_EQ(ordered_json(v)["type"], text);
    std::string streamed;
    // With nullptr as the earlier view the whole view is written, so the directly written text
    // must carry the type just as the to_json path above does.
    AppendViewJSON(streamed, v, nullptr);
    EXPECT_EQ(ordered_json::parse(streamed)["type"], text);
    EXPECT_EQ(ordered_json(text).get<DownloadType>(), back.Value[0].Type) << "JSON values carry the text";
  }
  // Converting a single JSON value throws on an unknown type, whereas UnmarshalRecords turns the
  // same situation into a skipped entry and a line in its list.
  EXPECT_THROW(ordered_json("dash").get<DownloadType>(), std::invalid_argument);
  EXPECT_THROW(ordered_json(1).get<DownloadType>(), std::invalid_argument) << "never the enum's number";
  // None of these holds a type text, so the entry is kept as HTTP. A text that names no type is
  // treated differently: the entry is left out, as the next test shows.
  for (const char* odd : {R"("x": 1)", R"("type": 5)", R"("type": null)"}) {
    auto back = UnmarshalRecords(std::string(R"({"downloads": [{"id": "a", )") + odd + "}]}");
    ASSERT_TRUE(back.Ok()) << back.Err.Text();
    ASSERT_EQ(back.Value.size(), 1u) << odd;
    EXPECT_EQ(back.Value[0].Type, DownloadType::HTTP) << odd;
  }
}

// A type text that names no protocol (a list written by a later version, or edited by hand) is
// not taken for another protocol: the entry is left out and named, the others are read.
TEST(RecordFile, AnEntryOfAnUnknownTypeIsLeftOutAndNamed) {
  std::vector<std::string> skipped;
  // Matching is exact, so "HTTP" is unknown although "http" is a type. Entry "e" has no type key
  // and is therefore read, not skipped.
  auto got = UnmarshalRecords(R"({"downloads": [{"id": "a", "type": "hls"}, {"id": "b", "type": "dash"},
                                                {"id": "c", "type": "HTTP"}, {"id": "d", "type": ""}, {"id": "e"}]})",
                              &skipped);
  ASSERT_TRUE(got.Ok()) << got.Err.Text();
  ASSERT_EQ(got.Value.size(), 2u);
  EXPECT_EQ(got.Value[0].ID, "a");
  EXPECT_EQ(got.Value[1].ID, "e");
  EXPECT_EQ(skipped, (std::vector<std::string>{R"(entry 1 has an unknown download type "dash")",
                                               R"(entry 2 has an unknown download type "HTTP")",
                                               R"(entry 3 has an unknown download type "")"}));
}

// The file's text is written record by record; it is the JSON library's own indented text of the
// whole document.
TEST(RecordFile, WrittenTextIsTheIndentedDocument) {
  std::vector<Record> records{fullRecord(), Record{}};
  // Collects the values where record-by-record writing could drift from the library's own output:
  // an empty but present segment list, two cookies, a negative time, a fraction without an exact
  // decimal form, invalid UTF-8, and characters that need escaping.
  Record odd = fullRecord();
  odd.Segments = std::vector<SegState>{};
  odd.CookieJar.push_back(Cookie{"b", "2", "example.org", false, "/x"});
  odd.QueuedAt = -7;
  odd.Duration = 1.0 / 3;
  odd.RangesIgnored = true;
  odd.ETag = "\"abc\"";
  odd.LastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
  odd.Checksum = "sha-256=00";
  odd.SpeedLimit = 512 * 1024;
  odd.Filename = "b\xff\xfe.zip";
  odd.Description = "tab\tnew line\nquote\" emoji \xF0\x9F\x98\x80 persian \xD9\x81";
  odd.HLS.reset();
  records.push_back(odd);
  // No records, one, and all three cover the empty brackets, an entry without a separator, and
  // entries joined by commas.
  for (size_t n : {size_t{0}, size_t{1}, records.size()}) {
    std::vector<Record> some(records.begin(), records.begin() + static_cast<long>(n));
    ordered_json doc;
    doc["downloads"] = some;
    // The expected text needs the replace handler: odd.Filename is not valid UTF-8, and dump's
    // default strict handler would throw on it. The arguments 1 and ' ' give the one-space indent
    // of the file.
    EXPECT_EQ(MarshalRecords(some), doc.dump(1, ' ', false, ordered_json::error_handler_t::replace)) << n << " records";
  }
  EXPECT_EQ(MarshalRecords(std::nullopt), "{\n \"downloads\": null\n}");
}

// The file is read as a stream of parse events; what it gives is what reading the whole document
// and each entry with from_json gives.
TEST(RecordFile, ReadAsAStreamAsTheWholeDocumentWouldBe) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // Besides plain lists, these cover repeated keys, where the last one wins (the second
  // "downloads" replaces the first, and "id" ends as "b"), a list replaced by null, and objects or
  // arrays where a simple value belongs, whose inner keys must not be taken for fields of the
  // record.
  const std::vector<std::string> texts = {
      MarshalRecords(std::vector<Record>{fullRecord(), Record{}}),
      R"({"version": {"a": [1, {"b": 2}]}, "downloads": [{"id": "a", "extra": {"x": [1, 2, {"y": 3}]}, "url": "u"}], "z": 1})",
      R"({"downloads": [{"id": "first"}], "downloads": [{"id": "second"}]})",
      R"({"downloads": [{"id": "a", "etag": "\"e\"", "lastModified": "x", "checksum": "sha-256=00", "speedLimit": 1024}]})",
      R"({"downloads": [{"id": "a"}], "downloads": null})",
      R"({"downloads": [{"id": "a", "id": "b", "segments": [{"start": {"n": 1}, "end": [5], "written": 3}]}]})",
      R"({"downloads": [{"segments": [[{"start": 1}]], "hls": {"done": {"x": 1}, "total": 2}, "headers": {"referrer": {"a": [1]}}}]})",
      R"({"downloads": [{"cookieJar": [{"name": "a", "value": {"deep": [[[1]]]}}, 7, {"name": "b"}], "headers": [1]}]})",
      R"({"downloads": [{"id": "a", "segments": )" + deep + "}]}",
      R"({"downloads": []})",
      R"({"other": 1})",
  };
  for (const std::string& text : texts) {
    // UnmarshalRecordList is used because its value can be absent: a missing or null "downloads"
    // must compare equal to the empty optional in whole, not to an empty list.
    auto streamed = UnmarshalRecordList(text);
    ASSERT_TRUE(streamed.Ok()) << streamed.Err.Text() << "\n" << text.substr(0, 200);
    nlohmann::json doc = nlohmann::json::parse(text);
    RecordList whole;
    if (auto it = doc.find("downloads"); it != doc.end() && !it->is_null()) {
      whole.emplace();
      for (const nlohmann::json& entry : *it) from_json(entry, whole->emplace_back());
    }
    EXPECT_EQ(streamed.Value, whole) << text.substr(0, 200);
  }
}

// The reader refuses a file with invalid UTF-8, so writing the raw byte would make the whole list
// unreadable. The byte 0xFF is written as U+FFFD, whose UTF-8 bytes are EF BF BD; the name is
// changed, but the list still loads.
TEST(RecordFile, InvalidUTF8IsWrittenAsReplacementCharacter) {
  Record r;
  r.Filename = "a\xff.zip";
  auto back = UnmarshalRecords(MarshalRecords(std::vector<Record>{r}));
  ASSERT_TRUE(back.Ok()) << back.Err.Text();
  EXPECT_EQ(back.Value.at(0).Filename, "a\xEF\xBF\xBD.zip");
}

// The numbers agree with each other: 100 - 40 = 60 bytes left at speed 10 gives the ETA of 6.
// Error and CompletedAt stay unset for the tests that vary them.
View sampleView() {
  View v;
  v.ID = "i";
  v.URL = "u";
  v.Type = engine::DownloadType::HTTP;
  v.Filename = "f";
  v.Dir = "d";
  v.Category = "other";
  v.Size = 100;
  v.Mime = "m";
  v.Status = StatusDownloading;
  v.AddedAt = 5;
  v.Referrer = "r";
  v.Received = 40;
  v.Speed = 10;
  v.ETA = 6;
  v.Connections = 2;
  v.Elapsed = 900;
  v.QueueTime = 7;
  v.SpeedLimit = 4096;
  return v;
}

// The expected view text is split around error, addedAt and completedAt, so a test can put its own
// middle part between kViewKeys and kViewTail.
constexpr const char* kViewKeys =
    R"("id":"i","url":"u","type":"http","filename":"f","dir":"d","category":"other","size":100,)"
    R"("sizeEstimated":false,"resumable":false,"mime":"m","status":"downloading",)";
constexpr const char* kViewTail =
    R"("referrer":"r","description":"","received":40,"speed":10,"stalled":false,"eta":6,)"
    R"("connections":2,"avgSpeed":0,"elapsed":900,"queueTime":7,"speedLimit":4096)";

TEST(RecordView, ErrorAndCompletedAtAreNullUnlessSet) {
  struct Case {
    std::string error;
    int64_t completedAt;
    const char* want;
  };
  // Zero and negative completion times both become null; a positive one is written as a number.
  for (const Case& c : {Case{"", 0, R"("error":null,"addedAt":5,"completedAt":null,)"},
                        Case{"", -1, R"("error":null,"addedAt":5,"completedAt":null,)"},
                        Case{"NOTFILE", 1700, R"("error":"NOTFILE","addedAt":5,"completedAt":1700,)"}}) {
    View v = sampleView();
    v.Error = c.error;
    v.CompletedAt = c.completedAt;
    EXPECT_EQ(ordered_json(v).dump(), std::string("{") + kViewKeys + c.want + kViewTail + "}");
  }
}

TEST(RecordView, DetailsAppendSegmentsHistoryAndLimit) {
  Details http;
  // Assigns just the View part of the Details object; the fields that Details adds are set
  // separately below.
  static_cast<View&>(http) = sampleView();
  http.FinalURL = "f2";
  http.Segments = std::vector<SegView>{{0, 49, 40, true}, {50, -1, 0, false}};
  http.MaxConnections = 8;
  auto j = ordered_json(http);
  // 25 keys from the view (11 in kViewKeys, 3 in the middle, 11 in kViewTail) plus finalUrl,
  // segments, history and maxConnections make 29. A new view key changes this count.
  EXPECT_EQ(keysOf(j).size(), 29u);
  EXPECT_EQ(j.dump().substr(j.dump().find(R"("finalUrl")")),
            R"("finalUrl":"f2","segments":[{"start":0,"end":49,"done":40,"active":true},)"
            R"({"start":50,"end":null,"done":0,"active":false}],"history":[],"maxConnections":8})");

  Details hls;
  // Segments holds either a list of byte ranges, written as an array, or an HLSView, written as an
  // object whose "kind" tells a reader which form it got.
  hls.Segments = HLSView{10, 3, {5, 6}, {}};
  hls.History = {1, 2};
  EXPECT_EQ(ordered_json(hls)["segments"].dump(),
            R"({"kind":"hls","total":10,"done":3,"ready":[5,6],"inflight":[]})");
  EXPECT_EQ(ordered_json(hls)["history"].dump(), "[1,2]");
}

TEST(RecordView, TickEventLeavesOutActive) {
  TickEvent t{{sampleView()}, 123, 1};
  auto j = ordered_json(t);
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"updates", "speed"}));
  EXPECT_EQ(j["updates"].size(), 1u);
  EXPECT_EQ(j["speed"], 123);
}

TEST(RecordView, WrittenAsTextTheWholeViewIsItsJSONObject) {
  View done = sampleView();
  done.Error = "HTTP 503";
  done.CompletedAt = 1700;
  done.Description = "quote \" and \\ and \n and \x01";
  done.Stalled = true;
  done.SizeEstimated = true;
  done.AvgSpeed = 77;
  for (const View& v : {sampleView(), done}) {
    std::string text;
    AppendViewJSON(text, v, nullptr);
    // AppendViewJSON builds its text separately from to_json, so a key added to one and not the
    // other fails here. The second view brings in escapes for a quote, a backslash, a newline and
    // a control character.
    EXPECT_EQ(text, ordered_json(v).dump());
  }
}

TEST(RecordView, WrittenAgainstAnEarlierViewOnlyTheChangedKeysFollowTheID) {
  const View before = sampleView();
  struct Case {
    void (*change)(View&);
    const char* want;
  };
  // Changes are judged by what would be written: CompletedAt going from 0 to -1 is null both
  // times, so it does not appear, while ETA -1 is written as a number. Keys come in the view's
  // fixed order, whatever order the fields were set in.
  const Case cases[] = {
      {[](View&) {}, R"({"id":"i"})"},
      {[](View& v) { v.Received = 50; v.Speed = 12; v.Elapsed = 1400; }, R"({"id":"i","received":50,"speed":12,"elapsed":1400})"},
      {[](View& v) { v.Status = StatusError; v.Error = "NOTFILE"; }, R"({"id":"i","status":"error","error":"NOTFILE"})"},
      {[](View& v) { v.CompletedAt = -1; v.Stalled = true; v.ETA = -1; }, R"({"id":"i","stalled":true,"eta":-1})"},
      {[](View& v) { v.Filename = "b\xff.zip"; v.Size = -1; }, "{\"id\":\"i\",\"filename\":\"b\xEF\xBF\xBD.zip\",\"size\":-1}"},
      {[](View& v) { v.QueueTime = 8; v.SpeedLimit = 0; }, R"({"id":"i","queueTime":8,"speedLimit":0})"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so the changes of one case do not carry over into the next.
    View now = before;
    c.change(now);
    std::string text;
    AppendViewJSON(text, now, &before);
    EXPECT_EQ(text, c.want);
  }
  View back = sampleView();
  back.Error = "x";
  std::string text;
  // Here the earlier view has the error and the new one does not. Leaving the key out would mean
  // "unchanged", and the old error would stay in place.
  AppendViewJSON(text, sampleView(), &back);
  EXPECT_EQ(text, R"({"id":"i","error":null})") << "a cleared error is sent as null";
}

TEST(RecordID, VersionFourFormatAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 5000; i++) {
    std::string id = newID();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t p = 0; p < id.size(); p++) {
      // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12; every other position
      // must be a lowercase hex digit.
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        ASSERT_EQ(id[p], '-') << id;
      } else {
        ASSERT_NE(std::string("0123456789abcdef").find(id[p]), std::string::npos) << id;
      }
    }
    ASSERT_EQ(id[14], '4') << id;
    // Position 14 holds the UUID version. The top two bits of the digit at 19 are the variant,
    // binary 10, which leaves 1000 to 1011, that is 8, 9, a or b.
    ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 5000u);
}

TEST(RecordCallbacks, EmptySlotsAreSkipped) {
  Env env;
  // No slot has been set yet, so these calls must do nothing. Calling an empty std::function
  // directly would throw std::bad_function_call.
  env.call(env.OnBytes, 5);
  env.call(env.NameFromSite, "a.mp4", "video/mp4");
  // settings() reads through the Settings slot; while that is empty it gives a Settings whose
  // Connections is 0, and after the slot is set below it gives the callback's value of 8.
  EXPECT_EQ(env.settings().Connections, 0);

  Events ev;
  ev.emit(ev.Added, View{});
  // emit passes on the callback's result, so an empty slot with a return type still has to give a
  // value: here an empty string.
  EXPECT_EQ(ev.emit(ev.FolderFor, "video"), "");

  std::vector<std::string> seen;
  ev.Removed = [&](const std::vector<std::string>& ids) { seen = ids; };
  ev.FolderFor = [](const std::string& c) { return "/d/" + c; };
  ev.emit(ev.Removed, std::vector<std::string>{"a", "b"});
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ev.emit(ev.FolderFor, "video"), "/d/video");
  env.Settings = [] { return Settings{.Connections = 8}; };
  EXPECT_EQ(env.settings().Connections, 8);
}

}  // namespace
}  // namespace engine
