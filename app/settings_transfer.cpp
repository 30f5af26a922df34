/*
 * Turns the text of a settings file into either a patch or a refusal. The checks go from size to
 * JSON syntax to object, then a trial read into a throwaway default record finds values of the
 * wrong type. Only a text that passes them all loses its machine keys and has its password
 * unprotected, so a refusal leaves `Patch` null.
 */
#include "app/settings_transfer.h"

#include <algorithm>

#include "app/secret.h"
#include "app/settings.h"

namespace app {

namespace {

using nlohmann::json;

// Keys that describe this computer rather than the user's choices.
constexpr const char* machineKeys[] = {"windowBounds", "trayHintShown", "extensionCardSeen", "resolvedFolders"};

int lineAt(const std::string& text, size_t byte) {
  byte = std::min(byte, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(byte), '\n'));
}

// The line of the first `"name"` key of `text` (the last part of "proxy.port"); 0 when not found.
int lineOfKey(const std::string& text, const std::string& path) {
  const std::string name = "\"" + path.substr(path.rfind('.') == std::string::npos ? 0 : path.rfind('.') + 1) + "\"";
  const size_t at = text.find(name);
  return at == std::string::npos ? 0 : lineAt(text, at);
}

SettingsImport refused(int line, std::string kind, std::string name, std::string why) {
  SettingsImport out;
  out.Line = line;
  out.Kind = std::move(kind);
  out.Name = std::move(name);
  out.Error = std::move(why);
  return out;
}

}  // namespace

SettingsImport readSettingsImport(const std::string& text, const std::string& keyPath) {
  if (text.size() > MaxSettingsFileBytes) return refused(0, "tooLarge", "", "larger than any settings file");
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    // nlohmann counts the byte after the one it stopped at.
    const std::string what = e.what();
    // Keeps what follows the last ": " of the library's message; a message without one is kept
    // whole.
    const size_t detail = what.rfind(": ");
    return refused(lineAt(text, e.byte > 0 ? e.byte - 1 : 0), "notJSON", "", "not JSON: " + (detail == std::string::npos ? what : what.substr(detail + 2)));
  }
  if (!j.is_object()) return refused(1, "notObject", "", "not a settings file: the text is not a JSON object");
  Settings check = defaultSettings();
  std::vector<std::string> wrong;
  settingsFromJSONRepairing(j, check, &wrong);
  if (!wrong.empty()) {
    return refused(lineOfKey(text, wrong.front()), "wrongType", wrong.front(), "the value of \"" + wrong.front() + "\" has the wrong type");
  }

  // Done after the trial read, so that read still sees these keys; erasing an absent key does
  // nothing.
  for (const char* key : machineKeys) j.erase(key);
  if (j.contains("proxy") && j["proxy"].is_object() && j["proxy"].contains("password") && j["proxy"]["password"].is_string()) {
    const std::string sealed = j["proxy"]["password"].get<std::string>();
    // A password that is not protected stays in the patch as written.
    if (IsProtected(sealed)) {
      auto plain = UnprotectSecret(keyPath, sealed);
      if (plain.Ok()) {
        j["proxy"]["password"] = plain.Value;
      } else {
        // Left in place, the protected text would enter the patch as if it were the password.
        j["proxy"].erase("password");
      }
    }
  }
  SettingsImport out;
  out.Patch = std::move(j);
  return out;
}

}  // namespace app
