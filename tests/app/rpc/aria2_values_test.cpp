// Values as aria2 gives them: GIDs, the status struct, pieces and bitfields over our ranges, error
// codes, the slices of tellWaiting and tellStopped, and options read into ours.
#include <gtest/gtest.h>

#include "app/rpc/aria2_options.h"
#include "app/rpc/aria2_service.h"
#include "app/rpc/aria2_status.h"
#include "app/rpc/gid.h"

namespace app::rpc {
namespace {

using nlohmann::json;

// Checks the conversions between our downloads and aria2's view of them by calling the functions
// directly, with no server or manager. Most inputs are tables of cases run through one loop, where
// the name or the input printed with a failure tells which case broke. The status tests share a
// helper that fills in an engine::Details, which then goes through PiecesOf or StatusStruct. The
// option tests go the other way, from aria2's strings to our typed values or to an RpcError.
TEST(GIDTest, StableSixteenHexDigitsAndPrefixLookup) {
  // The GID is the first 16 hex digits of the ID in lower case with the hyphens dropped: 2089b05e,
  // cca3, 4d82.
  EXPECT_EQ(GIDFor("2089b05e-cca3-4d82-9a11-0123456789ab"), "2089b05ecca34d82");
  EXPECT_EQ(GIDFor("2089B05E-CCA3-4D82-9A11-0123456789AB"), "2089b05ecca34d82");
  // An ID that is no UUID still needs 16 characters, the same on each call and different for
  // different IDs, so that a client can keep using the GID.
  EXPECT_EQ(GIDFor("hand-made id").size(), 16u);
  EXPECT_EQ(GIDFor("hand-made id"), GIDFor("hand-made id"));
  EXPECT_NE(GIDFor("hand-made id"), GIDFor("hand-made id 2"));

  GIDIndex index;
  index.Add("2089b05e-cca3-4d82-9a11-0123456789ab");
  // Shares just the first four digits with the other ID, so "2089" is ambiguous while "2089B0"
  // fits one.
  index.Add("2089ffff-cca3-4d82-9a11-0123456789ab");
  EXPECT_EQ(index.Find("2089b05ecca34d82"), "2089b05e-cca3-4d82-9a11-0123456789ab");
  EXPECT_EQ(index.Find("2089B0"), "2089b05e-cca3-4d82-9a11-0123456789ab") << "a unique prefix, any case";
  EXPECT_FALSE(index.Find("2089")) << "a prefix two GIDs share";
  EXPECT_FALSE(index.Find("zz"));
  EXPECT_FALSE(index.Find(""));
  // Starts with a whole GID but is two digits longer, so it must not match.
  EXPECT_FALSE(index.Find("2089b05ecca34d8200"));
}

// In the cases below a SegView reads as first byte, last byte (inclusive), bytes received so far,
// and a flag. Received is passed apart from the ranges and is not summed from them.
engine::Details details(int64_t size, std::vector<engine::SegView> segs, int64_t received) {
  engine::Details d;
  d.ID = "2089b05e-cca3-4d82-9a11-0123456789ab";
  d.URL = "http://example.com/a.bin";
  d.Filename = "a.bin";
  d.Dir = "/srv/dl";
  d.Size = size;
  d.Received = received;
  d.Segments = std::move(segs);
  return d;
}

// A piece is one bit, highest bit first, and the string is padded to whole bytes. With 3 pieces
// "80" has piece 0 alone, as piece 1 is one byte short. A size of 9 * M + 5 makes 10 pieces; its
// last five bytes complete piece 9, the second bit of the second byte, hence "0040". Ten full
// pieces give "ffc0".
TEST(Aria2StatusTest, PiecesFromOurRanges) {
  constexpr int64_t M = PieceLength;
  struct Case {
    std::string name;
    engine::Details d;
    bool completed;
    int64_t count;
    std::string bitfield;
  } cases[] = {
      {"unknown size: no pieces", details(-1, {}, 10), false, 0, ""},
      {"nothing yet", details(3 * M, {{0, 3 * M - 1, 0, false}}, 0), false, 3, "00"},
      {"a piece counts once all its bytes are there",
       details(3 * M, {{0, M - 1, M, false}, {M, 3 * M - 1, M - 1, true}}, 2 * M - 1), false, 3, "80"},
      {"ranges from several connections join", details(2 * M, {{0, M / 2 - 1, M / 2, false}, {M / 2, 2 * M - 1, M / 2 + M, true}}, 2 * M), false, 2, "c0"},
      {"the last short piece", details(9 * M + 5, {{9 * M, 9 * M + 4, 5, false}}, 5), false, 10, "0040"},
      {"completed: every piece", details(10 * M, {}, 10 * M), true, 10, "ffc0"},
  };
  for (const Case& c : cases) {
    Pieces p = PiecesOf(c.d, c.completed);
    EXPECT_EQ(p.Count, c.count) << c.name;
    EXPECT_EQ(p.Bitfield, c.bitfield) << c.name;
    EXPECT_EQ(p.Length, M) << c.name;
  }
  engine::Details stream = details(1000, {}, 0);
  // A stream's pieces are its segments: 1000 bytes over 10 give a length of 100. Segments 0 to 2
  // are written and 5 was fetched ahead, so the bits are 1110 0100 00, or e400. The 3 in the last
  // list sets no bit.
  stream.Segments = engine::HLSView{10, 3, {5}, {3}};
  Pieces p = PiecesOf(stream, false);
  EXPECT_EQ(p.Count, 10);
  EXPECT_EQ(p.Length, 100);
  EXPECT_EQ(p.Bitfield, "e400") << "segments written in order, and one fetched ahead";
}

TEST(Aria2StatusTest, StatusStructKeysAndStrings) {
  DownloadFacts paused{"2089b05ecca34d82", "paused", details(3000, {}, 0)};
  // An empty key list asks for all keys that apply to the download's state.
  json s = StatusStruct(paused, {});
  for (const char* key : {"gid", "status", "totalLength", "completedLength", "uploadLength", "downloadSpeed",
                          "uploadSpeed", "connections", "dir", "files", "pieceLength", "numPieces"}) {
    // An ASSERT, because operator[] on a json object that is not const would insert a missing key
    // as null.
    ASSERT_TRUE(s.contains(key)) << key;
    if (std::string(key) != "files") {
      EXPECT_TRUE(s[key].is_string()) << key;
    }
  }
  EXPECT_FALSE(s.contains("bitfield")) << "not started yet";
  EXPECT_FALSE(s.contains("errorCode")) << "not stopped";
  EXPECT_EQ(s["files"][0]["path"], "/srv/dl/a.bin");
  EXPECT_EQ(s["files"][0]["uris"][0], (json{{"status", "waiting"}, {"uri", "http://example.com/a.bin"}}));

  // 100 of 3000 bytes have arrived, so unlike the paused one this download has started: it has a
  // bitfield, and its address counts as used.
  DownloadFacts failed{"2089b05ecca34d82", "error", details(3000, {{0, 2999, 100, false}}, 100)};
  failed.Details.Error = "HTTP 404";
  s = StatusStruct(failed, {});
  EXPECT_EQ(s["errorCode"], "3");
  EXPECT_EQ(s["errorMessage"], "HTTP 404");
  EXPECT_TRUE(s.contains("bitfield"));
  EXPECT_EQ(s["files"][0]["uris"][0]["status"], "used");

  // Comparing the whole object shows that an unknown key is left out silently and that nothing
  // unasked is added.
  EXPECT_EQ(StatusStruct(failed, {"gid", "status", "nosuchkey"}), (json{{"gid", "2089b05ecca34d82"}, {"status", "error"}}));
}

TEST(Aria2StatusTest, ErrorCodes) {
  struct Case {
    std::string stored, code;
  } cases[] = {
      {"", "0"},
      {"HTTP 404", "3"},
      {"HTTP 403", "24"},
      {"HTTP 503", "29"},
      {"HTTP 500", "22"},
      {"Connection timed out", "2"},
      {"Too many redirects", "23"},
      {"ENOSPC", "9"},
      {"CHANGED", "8"},
      {"CERT_EXPIRED", "6"},
      {"Could not connect to the server", "6"},
      {"sha-256 checksum mismatch: expected 00, the file has 11", "32"},
      {"Could not resolve host: nowhere.invalid", "19"},
      {"NOTFILE", "1"},
  };
  // Some stored texts end in details that vary, such as a host name or two checksums, so the code
  // has to follow from the fixed part. HTTP 403, 404, 500 and 503 each have their own code.
  for (const Case& c : cases) EXPECT_EQ(ErrorCodeFor(c.stored), c.code) << c.stored;
}

// The result holds indexes in answer order. A negative offset counts from the end and walks to the
// front: size 3, offset -1, num 2 gives 2, 1. Offset -3 starts at index 0 and runs out after one
// entry, and -5 lies before the front and gives nothing. A num of zero or less gives nothing
// either.
TEST(Aria2ListTest, OffsetsAsAria2ReadsThem) {
  struct Case {
    size_t size;
    int64_t offset, num;
    std::vector<size_t> want;
  } cases[] = {
      {3, 0, 1, {0}},        {3, 1, 2, {1, 2}},       {3, -1, 2, {2, 1}},     {3, 0, 100, {0, 1, 2}},
      {3, 5, 2, {}},         {3, -3, 5, {0}},         {3, -5, 2, {}},         {3, 0, 0, {}},
      {3, 0, -1, {}},        {0, 0, 10, {}},          {0, -1, 10, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListSlice(c.size, c.offset, c.num), c.want) << c.size << " " << c.offset << " " << c.num;
  }
}

TEST(Aria2OptionsTest, DownloadOptionsMapKeepOrRefuse) {
  // The settings that options are compared with: no overwriting and a time-out of 30. Asking for
  // what already holds is accepted, so "timeout" passes with 30 and is refused with 10.
  const OptionContext context{false, 30, 5};
  struct Case {
    std::string name;
    json options;
    bool adding;
    std::string refusedOption;  // "" = accepted
  } cases[] = {
      {"mapped options", {{"dir", "/srv"}, {"out", "x.iso"}, {"split", "16"}, {"max-download-limit", "20K"},
                          {"header", json::array({"Cookie: a=1", "Referer: http://r/"})}, {"checksum", "sha-1=" + std::string(40, 'a')}},
       true, ""},
      {"a relative folder", {{"dir", "rel"}}, true, "dir"},
      {"a proxy for one download", {{"all-proxy", "http://proxy:3128"}}, true, "all-proxy"},
      {"an empty proxy is aria2's default", {{"all-proxy", ""}}, true, ""},
      {"a header we never send", {{"header", "X-Token: 1"}}, true, "header"},
      {"another time-out for one download", {{"timeout", "10"}}, true, "timeout"},
      {"the settings' time-out", {{"timeout", "30"}}, true, ""},
      {"overwriting against the setting", {{"allow-overwrite", "true"}}, true, "allow-overwrite"},
      {"a layout option of aria2's", {{"file-allocation", "falloc"}}, true, ""},
      {"BitTorrent options mean nothing here", {{"bt-max-peers", "10"}}, true, ""},
      {"dry-run would change everything", {{"dry-run", "true"}}, true, "dry-run"},
      {"names aria2 does not know are ignored", {{"no-such-option", "1"}}, true, ""},
      {"a number where a string belongs", {{"split", 4}}, true, ""},
      {"not a number", {{"split", "many"}}, true, "split"},
      {"a bad checksum", {{"checksum", "sha-1=zz"}}, true, "checksum"},
      {"pause only when adding", {{"pause", "true"}}, false, "pause"},
      {"a GID of the caller's", {{"gid", "0123456789abcdef"}}, true, "gid"},
  };
  for (const Case& c : cases) {
    auto read = ReadDownloadOptions(c.options, c.adding, context);
    if (c.refusedOption.empty()) {
      // The streamed part runs only when the check fails, so std::get<RpcError> is not reached for
      // an accepted case, where it would throw.
      EXPECT_TRUE(std::holds_alternative<DownloadOptions>(read)) << c.name << ": " << std::get<RpcError>(read).Message;
    } else {
      ASSERT_TRUE(std::holds_alternative<RpcError>(read)) << c.name;
      // The message must name the refused option in quotes with its dashes, such as '--dir', so a
      // refusal for another reason does not pass.
      EXPECT_NE(std::get<RpcError>(read).Message.find("'--" + c.refusedOption + "'"), std::string::npos) << c.name;
    }
  }
  // std::get throws if the options are refused, which fails the test here.
  auto read = std::get<DownloadOptions>(ReadDownloadOptions(
      {{"split", "16"}, {"max-connection-per-server", "40"}, {"max-download-limit", "1M"},
       {"header", json::array({"Cookie: a=1", "cookie: b=2", "User-Agent: UA/1"})}, {"referer", "*"}, {"pause", "true"}},
      true, context));
  // The smaller of 16 and 40.
  EXPECT_EQ(read.Connections, 16) << "the smaller of the two, at most 32";
  EXPECT_EQ(read.SpeedLimit, 1 << 20);
  // Both cookie headers count, whatever the case of their name, and are joined in the order given.
  EXPECT_EQ(read.Cookies, "a=1; b=2");
  EXPECT_EQ(read.UserAgent, "UA/1");
  EXPECT_EQ(read.Referer, "*");
  EXPECT_TRUE(read.Pause);
}

TEST(Aria2OptionsTest, SizesAndGlobalOptions) {
  EXPECT_EQ(ParseSize("0"), 0);
  EXPECT_EQ(ParseSize("20K"), 20480);
  // Units are binary and in either case, so 2m is 2097152. A unit without digits, a sign and a
  // fraction are refused below.
  EXPECT_EQ(ParseSize("2m"), 2 << 20);
  EXPECT_FALSE(ParseSize("K"));
  EXPECT_FALSE(ParseSize("-5"));
  EXPECT_FALSE(ParseSize("1.5M"));

  auto g = std::get<GlobalOptions>(ReadGlobalOptions(
      {{"max-concurrent-downloads", "4"}, {"max-overall-download-limit", "500K"}, {"auto-file-renaming", "false"}}));
  EXPECT_EQ(g.MaxConcurrent, 4);
  EXPECT_EQ(g.OverallLimit, 500 * 1024);
  // The meaning is inverted: not renaming automatically means overwriting.
  EXPECT_EQ(g.Overwrite, true);
  // A file name belongs to a single download, so it is refused as a global option.
  EXPECT_TRUE(std::holds_alternative<RpcError>(ReadGlobalOptions({{"out", "x"}})));
  EXPECT_TRUE(std::holds_alternative<RpcError>(ReadGlobalOptions({{"max-concurrent-downloads", "0"}})));

  GlobalReport report;
  report.Dir = "/srv";
  report.MaxConcurrent = 3;
  report.Connections = 8;
  json all = GlobalOptionStruct(report);
  EXPECT_EQ(all["dir"], "/srv");
  // Our one connection count answers both of aria2's options, split and max-connection-per-server.
  EXPECT_EQ(all["split"], "8");
  EXPECT_EQ(all["max-connection-per-server"], "8");
  // Ties the report to the option table: a key added to one without the other changes the counts
  // and fails here.
  EXPECT_EQ(all.size(), Aria2Options().size()) << "every key aria2 reports, none more";
  for (const auto& [k, v] : all.items()) EXPECT_TRUE(v.is_string()) << k;
}

}  // namespace
}  // namespace app::rpc
