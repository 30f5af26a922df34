/*
 * Loads and updates the JSON file that holds the remote control's switch and options. Loading
 * starts from the defaults and overwrites a field when its key is present with a fitting value, so
 * one bad key does not cost the others. Saving parses the existing file again, changes one key and
 * writes the whole object back.
 */
#include "app/rpc/remote_switch.h"

#include <filesystem>

#include "app/json_file.h"
#include "app/rpc/jsonrpc.h"

namespace app::rpc {

using nlohmann::json;

RemoteSwitch LoadRemoteSwitch(const std::string& dataDir, std::string* notice) {
  RemoteSwitch s;
  s.Options.DataDir = dataDir;
  const std::string path = dataDir + "/" + SwitchFile;
  std::optional<json> j;
  loadJSON(path, [&](const std::string& text) {
    j = ParseBounded(text);
    return j && j->is_object();
  }, [&](const std::string& candidate, const std::string&) { *notice += candidate + " is no JSON object; the remote control stays off\n"; },
     64 * 1024);
  // `j` can hold parsed JSON that the check above refused, such as `[1]`, so the object test is
  // needed again here.
  if (!j || !j->is_object()) return s;
  auto wrong = [&](const char* key) { *notice += path + ": " + key + " has the wrong type; its default applies\n"; };
  auto flag = [&](const char* key, bool& target) {
    if (!j->contains(key)) return;
    if (j->at(key).is_boolean()) target = j->at(key).get<bool>(); else wrong(key);
  };
  auto text = [&](const char* key, std::string& target) {
    if (!j->contains(key)) return;
    if (j->at(key).is_string()) target = j->at(key).get<std::string>(); else wrong(key);
  };
  flag("enabled", s.Enabled);
  flag("listenAll", s.Options.ListenAll);
  text("certificate", s.Options.Certificate);
  text("privateKey", s.Options.PrivateKey);
  if (j->contains("port")) {
    const json& p = j->at("port");
    // Zero is refused here although `RemoteOptions` accepts it; 0, 70000 and 6800.0 all leave the
    // port at 6800.
    if (p.is_number_integer() && p.get<int64_t>() >= 1 && p.get<int64_t>() <= 65535) {
      s.Options.Port = static_cast<int>(p.get<int64_t>());
    } else {
      wrong("port");
    }
  }
  if (j->contains("allowedOrigins")) {
    const json& o = j->at("allowedOrigins");
    bool ok = o.is_array();
    // One entry that is not a string rejects the whole list; a partly taken list would hide the
    // mistake.
    for (const json& v : ok ? o : json::array()) ok = ok && v.is_string();
    if (ok) s.Options.AllowedOrigins = o.get<std::vector<std::string>>(); else wrong("allowedOrigins");
  }
  return s;
}

engine::Error SaveRemoteEnabled(const std::string& dataDir, bool enabled) {
  const std::string path = dataDir + "/" + SwitchFile;
  std::optional<json> j;
  loadJSON(path, [&](const std::string& text) {
    j = ParseBounded(text);
    return j && j->is_object();
  }, nullptr, 64 * 1024);
  std::error_code ec;
  // The copy must be made before the write below replaces the file; a missing file needs none.
  if ((!j || !j->is_object()) && std::filesystem::exists(path, ec)) keepDamagedCopy(path, KeepAs::Copy);
  if (!j || !j->is_object()) j = json::object();
  (*j)["enabled"] = enabled;
  return writeFileDurably(path, j->dump(2) + "\n");
}

}  // namespace app::rpc
