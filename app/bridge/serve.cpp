/*
 * Answers page requests from the embedded files. `servePage` first decodes and canonicalises the
 * path, and decides only on the result: a bridge path gets a script built by `bridgeFor`, and a
 * path under the two public folders gets its embedded file. Page files are changed on the way out,
 * so that they load their bridge script first.
 */
#include "app/bridge/serve.h"

#include <cctype>
#include <map>
#include <vector>

#include "app/embedded.h"
#include "base/text.h"

namespace app {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes %XX escapes, so that an escaped "." or "/" cannot slip past the cleaning.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two more characters. A cut or invalid one, such as "%4" or "%zz", stays as
    // it is. Decoding is a single pass: "%252E" becomes "%2E", not ".".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// A URL path made canonical: "." and ".." resolved (never above the root), repeated and trailing
// slashes removed; always starts with "/".
std::string cleanPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  // Splits at slashes; the last part ends at the end of the text, which moves `i` past the size
  // and stops the loop. "/a/../../b//" gives "/b": the first ".." removes "a", the second finds
  // nothing to remove, and empty parts are skipped.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(i, slash - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// Without a slash, npos + 1 wraps to 0 and the whole text is returned.
std::string lastElement(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

std::string contentTypeFor(const std::string& name) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".woff2", "font/woff2"},
      {".json", "application/json"},         {".ico", "image/x-icon"},
  };
  // The last dot counts and case does not: "app.min.JS" is looked up as ".js".
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return "application/octet-stream";
  auto it = types.find(base::ToLower(name.substr(dot)));
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string bridgeFor(PageKind kind, const PageShell& shell) {
  std::string text;
  if (shell.Web) {
    // The newline keeps the transport's last line apart from the bridge's first.
    if (auto transport = EmbeddedFile("bridge/web.js")) text = std::string(*transport) + "\n";
  }
  if (auto script = EmbeddedFile("bridge/bridge.js")) text += *script;
  std::string settings = std::string("{\"kind\":\"") + std::string(Info(kind).Name) + "\",\"nativeRegions\":" +
                         (shell.NativeRegions ? "true" : "false") + ",\"resizable\":" +
                         (Info(kind).Resizable && !shell.Web ? "true" : "false") + (shell.Web ? ",\"web\":true" : "") + "}";
  // The search goes on after the inserted settings, so they are not scanned again; 9 is the length
  // of "__SHELL__".
  for (size_t at = text.find("__SHELL__"); at != std::string::npos; at = text.find("__SHELL__", at + settings.size())) {
    text.replace(at, 9, settings);
  }
  return text;
}

PageFile servePage(const std::string& requested, const PageShell& shell) {
  std::string path = cleanPath("/" + unescape(requested));
  if (startsWith(path, "/__bridge/")) {
    std::string kind = lastElement(path);
    // The ".js" ending is optional: "main.js" and "main" both name the main page.
    if (endsWith(kind, ".js")) kind.resize(kind.size() - 3);
    std::optional<PageKind> known = PageKindNamed(kind);
    if (!known) return {};
    return {true, bridgeFor(*known, shell), contentTypeFor(".js")};
  }
  // No ".." element is left after cleaning, so this turns away names that merely contain two dots
  // in a row, such as "a..b".
  if (path.find("..") != std::string::npos) return {};
  // Cleaning removed any trailing slash, so "/renderer/" itself arrives as "/renderer" and is
  // refused.
  if (!startsWith(path, "/renderer/") && !startsWith(path, "/shared/")) return {};
  // Embedded names have no leading slash: "/renderer/add.html" is looked up as
  // "renderer/add.html".
  auto file = EmbeddedFile(path.substr(1));
  if (!file) return {};
  std::string name = lastElement(path);
  PageFile r{true, std::string(*file), contentTypeFor(name)};
  if (std::optional<PageKind> kind = PageKindOfFile(name); kind && endsWith(path, ".html")) {
    if (size_t head = r.Body.find("<head>"); head != std::string::npos) {
      // Goes in right after the six characters of "<head>", so the bridge script runs before the
      // page's own scripts. A page without that exact tag is served unchanged.
      r.Body.insert(head + 6, "<script src=\"/__bridge/" + std::string(Info(*kind).Name) + ".js\"></script>");
    }
  }
  return r;
}

}  // namespace app
