// Lists of downloads in and out of the program: a text of links, or an aria2 input file.
//
// An aria2 input file holds one download per line of links (the first link is fetched; further
// links on the line, separated by tabs, are mirrors of the same file and are not used), each
// followed by its options on lines that begin with white space, "name=value". Lines starting with
// "#" are comments. The options that carry over:
//   dir=FOLDER            the folder (relative: to the folder the caller gives)
//   out=NAME              the file name
//   header=NAME: VALUE    Referer, User-Agent and Cookie (repeated Cookie headers are joined)
//   checksum=ALGO=HEX     sha-256, sha-512, sha-1 or md5
//   split=N               connections, 1 to 32
//   referer=URL, user-agent=TEXT, max-download-limit=SPEED ("500K", "2M")
// Any other option, another header, a mirror, or a link that is not http or https is reported
// (`Notices`, with its line) and the rest is read. What cannot be read at all — an option before
// any link, a line that is no "name=value", a bad value of an option above — is an error naming
// its line, and nothing of the file is taken.
//
// A text without a single option line is read as any text of links (a list, a chat log, a web
// page): every http or https link in it, in order.
//
// Writing goes the other way: a list of links, or an aria2 input file with each download's folder,
// name and the options above that it has (cookies stay out: they are secrets that expire).
//
// Pure: no I/O, no locks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/add_request.h"
#include "engine/error.h"
#include "engine/record.h"

namespace engine {

// One download of a list: where it starts, and what its options said. `Hints.Dir` is as written
// (possibly relative); `Hints.URL` the link to fetch.
struct ListEntry {
  int Line = 0;  // 1-based
  LinkHints Hints;
};

// Something in the list that was left out, and where. `Kind` names it for a front end that says it
// in its own words: "option" (an option not used; `Name` is the option), "header" (a header not
// sent; `Name` is the header), "mirrors" (the further links of a line), "link" (a line of links
// without an http or https one; `Name` is its first link). `Text` says it in English.
struct ListNotice {
  int Line = 0;
  std::string Kind;
  std::string Name;
  std::string Text;
};

struct LinkList {
  std::vector<ListEntry> Entries;
  std::vector<ListNotice> Notices;
  bool Aria2 = false;  // read as an aria2 input file (options), rather than as a text of links
};

// What is wrong with a list, and on which line (0: the list as a whole). Text: "line 7: …". `Kind`
// names it for a front end that says it in its own words: "optionFirst" (an option before any
// link), "notOption" (a line that is no name=value), "value" (a bad value; `Name` is the option),
// "noLinks" (nothing to download); `Value` is the text at fault.
class ListError : public ErrorBase {
 public:
  ListError(int line, std::string kind, std::string name, std::string value, std::string msg)
      : Line(line), Kind(std::move(kind)), Name(std::move(name)), Value(std::move(value)), Msg(std::move(msg)) {}
  std::string Text() const override { return Line > 0 ? "line " + std::to_string(Line) + ": " + Msg : Msg; }
  int Line;
  std::string Kind;
  std::string Name;
  std::string Value;
  std::string Msg;
};

// Reads `text` (UTF-8). Fails with a ListError: the first line that cannot be read, or (line 0) a
// text without a single link.
Result<LinkList> ReadLinkList(std::string_view text);

// The links of `records`, one a line.
std::string WriteLinks(const std::vector<Record>& records);
// An aria2 input file of `records`.
std::string WriteAria2Input(const std::vector<Record>& records);

}  // namespace engine
