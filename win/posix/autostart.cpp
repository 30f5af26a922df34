#include "win/autostart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "win/identity.h"

namespace win {

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Characters that make an Exec argument need quotes (the desktop entry format's reserved set).
bool needsQuotes(const std::string& arg) {
  // Without quotes an empty argument would vanish from the command line.
  if (arg.empty()) return true;
  for (char c : arg) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) return true;
  }
  return false;
}

// One Exec argument: quoted when needed, with `"`, `` ` ``, `$` and `\` escaped by a backslash
// inside the quotes; `%` is doubled (field codes).
std::string execArg(const std::string& arg) {
  std::string out;
  bool quote = needsQuotes(arg);
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// A string value of a desktop entry: backslashes doubled, control characters escaped.
std::string stringValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Both layers add up: an argument `a$b` becomes `"a\$b"` as an Exec argument, and `"a\\$b"` in the
// file.
std::string desktopExec(const std::string& exe, const std::vector<std::string>& args) {
  std::string line = execArg(exe);
  for (const std::string& a : args) line += " " + execArg(a);
  return stringValue(line);
}

std::string AutostartPath() {
  std::string config = env("XDG_CONFIG_HOME");
  // A relative `XDG_CONFIG_HOME` counts as unset, as the base directory rules require.
  if (config.empty() || config[0] != '/') config = env("HOME") + "/.config";
  return config + "/autostart/fenwix.desktop";
}

base::Error SetAutostart(bool on, const std::string& exe, const std::vector<std::string>& args) {
  fs::path path = AutostartPath();
  std::error_code ec;
  if (!on) {
    fs::remove(path, ec);
    return ec ? base::NewError("cannot remove " + path.string() + ": " + ec.message()) : nullptr;
  }
  fs::create_directories(path.parent_path(), ec);
  if (ec) return base::NewError("cannot create " + path.parent_path().string() + ": " + ec.message());
  std::string text = std::string("[Desktop Entry]\n") +
                     "Type=Application\n"
                     "Name=Fenwix\n"
                     "Comment=Download manager\n"
                     "Exec=" + desktopExec(exe, args) + "\n" +
                     "Icon=" + AppID + "\n" +
                     "Terminal=false\n"
                     "NoDisplay=true\n"
                     "X-GNOME-Autostart-enabled=true\n";
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return base::NewError("cannot write " + tmp.string());
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return base::NewError("cannot write " + path.string());
  }
  return nullptr;
}

}  // namespace win
