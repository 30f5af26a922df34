#include "engine/link_list.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/text.h"
#include "engine/byte_size.h"
#include "engine/checksum.h"
#include "engine/headers.h"
#include "engine/links.h"
#include "engine/url.h"

namespace engine {

namespace {

constexpr int maxConnections = 32;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (isBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool optionLine(std::string_view line) { return !line.empty() && isBlank(line.front()) && !trim(line).empty(); }

// Any option line right after a line of links makes the text an aria2 input file.
bool looksLikeAria2(const std::vector<std::string_view>& all) {
  bool afterLinks = false;
  for (std::string_view line : all) {
    const std::string_view t = trim(line);
    if (t.empty() || t.front() == '#') continue;
    if (optionLine(line)) {
      if (afterLinks && t.find('=') != std::string_view::npos) return true;
      continue;
    }
    afterLinks = true;
  }
  return false;
}

Error lineError(int line, std::string kind, std::string name, std::string_view value, std::string msg) {
  return MakeError<ListError>(line, std::move(kind), std::move(name), std::string(value), std::move(msg));
}

Error badValue(int line, const std::string& name, std::string_view value, std::string msg) {
  return lineError(line, "value", name, value, std::move(msg));
}

std::string shownText(std::string_view s) { return "\"" + std::string(s.substr(0, 80)) + (s.size() > 80 ? "…\"" : "\""); }

std::optional<int> wholeNumber(std::string_view s) {
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Reads the aria2 input file line by line.
class Aria2Reader {
 public:
  Error line(int number, std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty() || t.front() == '#') return nullptr;
    if (optionLine(text)) return option(number, t);
    return links(number, t);
  }
  LinkList take() { return std::move(list_); }

 private:
  Error links(int number, std::string_view t) {
    current_ = nullptr;
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < t.size();) {
      const size_t end = t.find('\t', at);
      const std::string_view f = trim(t.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
      if (!f.empty()) fields.push_back(f);
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    const auto web = std::find_if(fields.begin(), fields.end(), [](std::string_view f) { return IsWebLink(f); });
    if (web == fields.end()) {
      const std::string_view first = fields.empty() ? t : fields.front();
      notice(number, "link", std::string(first), "skipped " + shownText(first) + ": not an http or https link");
      skipping_ = true;
      return nullptr;
    }
    skipping_ = false;
    if (fields.size() > 1) notice(number, "mirrors", "", "only the first http or https link of the line is used; the mirrors are not");
    ListEntry e;
    e.Line = number;
    e.Hints.URL = std::string(*web);
    list_.Entries.push_back(std::move(e));
    current_ = &list_.Entries.back();
    return nullptr;
  }

  Error option(int number, std::string_view t) {
    if (skipping_) return nullptr;  // the options of a link that was skipped
    if (!current_) return lineError(number, "optionFirst", "", t, "an option before any link: " + shownText(t));
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos || eq == 0) return lineError(number, "notOption", "", t, "expected name=value, not " + shownText(t));
    const std::string name = base::ToLower(trim(t.substr(0, eq)));
    const std::string_view value = trim(t.substr(eq + 1));
    LinkHints& h = current_->Hints;
    if (name == "dir") {
      if (value.empty()) return badValue(number, name, value, "dir needs a folder");
      h.Dir = std::string(value);
    } else if (name == "out") {
      if (value.empty()) return badValue(number, name, value, "out needs a file name");
      h.Filename = std::string(value);
    } else if (name == "header") {
      return header(number, value);
    } else if (name == "referer") {
      h.Headers.Referrer = std::string(value);
    } else if (name == "user-agent") {
      h.Headers.UserAgent = std::string(value);
    } else if (name == "checksum") {
      auto sum = Checksum::Parse(value);
      if (!sum.Ok()) return badValue(number, name, value, "checksum: " + sum.Err.Text());
      h.Checksum = sum.Value.Text();
    } else if (name == "split") {
      const std::optional<int> n = wholeNumber(value);
      if (!n || *n < 1) return badValue(number, name, value, "split needs a whole number of connections, not " + shownText(value));
      h.Connections = std::min(*n, maxConnections);
    } else if (name == "max-download-limit") {
      const int64_t bytes = ParseByteSize(value);
      if (bytes < 0) return badValue(number, name, value, "max-download-limit needs a speed such as 500K or 2M, not " + shownText(value));
      h.SpeedLimit = bytes;
    } else {
      notice(number, "option", name, "option " + shownText(name) + " is not used");
    }
    return nullptr;
  }

  Error header(int number, std::string_view value) {
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos || colon == 0) return badValue(number, "header", value, "header needs \"Name: value\", not " + shownText(value));
    const std::string name = base::ToLower(trim(value.substr(0, colon)));
    const std::string text(trim(value.substr(colon + 1)));
    LinkHints& h = current_->Hints;
    if (name == "referer" || name == "referrer") {
      h.Headers.Referrer = text;
    } else if (name == "user-agent") {
      h.Headers.UserAgent = text;
    } else if (name == "cookie") {
      h.Cookies += (h.Cookies.empty() || text.empty() ? "" : "; ") + text;
    } else {
      const std::string header(trim(value.substr(0, colon)));
      notice(number, "header", header, "header " + shownText(header) + " is not sent (only Referer, User-Agent and Cookie are)");
    }
    return nullptr;
  }

  void notice(int number, std::string kind, std::string name, std::string text) {
    list_.Notices.push_back({number, std::move(kind), std::move(name), std::move(text)});
  }

  LinkList list_;
  ListEntry* current_ = nullptr;  // the entry the option lines belong to
  bool skipping_ = false;         // the last line of links was skipped
};

// One "name=value" option line, or none when the value cannot be written on one line.
void option(std::string& out, std::string_view name, std::string_view value) {
  if (value.empty() || value.find_first_of("\r\n") != std::string_view::npos) return;
  out += ' ';
  out += name;
  out += '=';
  out += value;
  out += '\n';
}

}  // namespace

Result<LinkList> ReadLinkList(std::string_view text) {
  const std::vector<std::string_view> all = lines(text);
  if (!looksLikeAria2(all)) {
    LinkList list;
    for (std::string& url : ExtractLinks(text)) {
      ListEntry e;
      e.Hints.URL = std::move(url);
      list.Entries.push_back(std::move(e));
    }
    if (list.Entries.empty()) return lineError(0, "noLinks", "", "", "no http or https link in it");
    return list;
  }
  Aria2Reader reader;
  for (size_t i = 0; i < all.size(); ++i) {
    if (Error err = reader.line(static_cast<int>(i + 1), all[i])) return err;
  }
  LinkList list = reader.take();
  list.Aria2 = true;
  if (list.Entries.empty()) return lineError(0, "noLinks", "", "", "no http or https link in it");
  return list;
}

std::string WriteLinks(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    if (r.URL.empty() || r.URL.find_first_of("\r\n") != std::string::npos) continue;
    out += r.URL;
    out += '\n';
  }
  return out;
}

std::string WriteAria2Input(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    if (r.URL.empty() || r.URL.find_first_of("\r\n\t") != std::string::npos) continue;
    out += r.URL;
    out += '\n';
    option(out, "dir", r.Dir);
    option(out, "out", r.Filename);
    if (!r.Headers.Referrer.empty()) option(out, "header", "Referer: " + r.Headers.Referrer);
    if (!r.Headers.UserAgent.empty()) option(out, "header", "User-Agent: " + r.Headers.UserAgent);
    option(out, "checksum", r.Checksum);
    if (r.Connections >= 1) option(out, "split", std::to_string(std::min(r.Connections, maxConnections)));
    if (r.SpeedLimit > 0) option(out, "max-download-limit", std::to_string(r.SpeedLimit));
  }
  return out;
}

}  // namespace engine
