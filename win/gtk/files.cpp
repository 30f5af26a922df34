// Files through GIO: the default application for a URI, and the freedesktop file manager
// interface on the session bus.
#include "win/files.h"

#include <gio/gio.h>

#include <cctype>

#include "base/log.h"
#include "win/ui.h"

namespace win {

namespace {

constexpr int FileManagerTimeoutMs = 5000;

// True for "scheme:…" (RFC 3986 scheme letters), which an absolute path never is.
bool hasScheme(const std::string& s) {
  size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The file:// URI of an absolute path; "" when it cannot be made.
std::string fileURI(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return "";
  std::string out = uri;
  g_free(uri);
  return out;
}

std::string parentFolder(const std::string& path) {
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string out = dir;
  g_free(dir);
  return out;
}

bool askFileManager(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    base::tracef("show in folder: no session bus: %s", error->message);
    g_error_free(error);
    return false;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, FileManagerTimeoutMs, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) {
    base::tracef("show in folder: the file manager did not take it: %s", error->message);
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// Whether some program is set to open the local file at `path` (folders always have the file
// manager). True when the type cannot be told: the launch then says what went wrong.
bool hasProgramFor(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(file);
  if (!info) return true;
  bool has = true;
  const char* type = g_file_info_get_content_type(info);
  if (g_file_info_get_file_type(info) != G_FILE_TYPE_DIRECTORY && type) {
    GAppInfo* app = g_app_info_get_default_for_type(type, FALSE);
    has = app != nullptr;
    if (app) g_object_unref(app);
  }
  g_object_unref(info);
  return has;
}

}  // namespace

std::string OpenPath(const std::string& path) {
  if (!hasScheme(path) && !hasProgramFor(path)) {
    base::tracef("open %s: no program is set for its type", path.c_str());
    return NoProgram;
  }
  std::string uri = hasScheme(path) ? path : fileURI(path);
  GError* error = nullptr;
  if (!uri.empty() && g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return "";
  if (error) {
    base::tracef("open %s: %s", path.c_str(), error->message);
    g_error_free(error);
  }
  return "could not open";
}

void ShowInFolder(const std::string& path) {
  std::string uri = fileURI(path);
  if (!uri.empty() && askFileManager(uri)) return;
  OpenPath(parentFolder(path));
}

}  // namespace win
