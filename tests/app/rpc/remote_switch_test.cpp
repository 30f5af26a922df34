// The desktop program's switch for the remote control, read as a hand-edited file may be.
#include "app/rpc/remote_switch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/download_harness.h"

namespace app::rpc {
namespace {

// Writes each row's file, if it has one, into a scratch folder, loads the switch from there and
// compares the result field by field. A wrong value costs only its own field: with port 70000 the
// switch stays on and the port falls back to 6800.
TEST(RemoteSwitchTest, OffUnlessTheFileSwitchesItOnAndWrongValuesKeepTheirDefaults) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // none: no file
    bool enabled;
    int port;
    std::vector<std::string> origins;
    bool noticed;
  } cases[] = {
      {"no file", std::nullopt, false, 6800, {}, false},
      {"switched on", R"({"enabled":true,"port":7000,"allowedOrigins":["https://ariang.example"]})", true, 7000, {"https://ariang.example"}, false},
      {"a port out of range", R"({"enabled":true,"port":70000})", true, 6800, {}, true},
      {"enabled as text", R"({"enabled":"yes"})", false, 6800, {}, true},
      {"origins that are no list of texts", R"({"enabled":true,"allowedOrigins":[1]})", true, 6800, {}, true},
      {"no object", "[true]", false, 6800, {}, true},
  };
  for (const Case& c : cases) {
    const std::string dir = testsrv::TempDir("remote-switch");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the load reads it.
    if (c.file) std::ofstream(dir + "/" + SwitchFile) << *c.file;
    std::string notice;
    RemoteSwitch s = LoadRemoteSwitch(dir, &notice);
    EXPECT_EQ(s.Enabled, c.enabled) << c.name;
    EXPECT_EQ(s.Options.Port, c.port) << c.name;
    EXPECT_EQ(s.Options.AllowedOrigins, c.origins) << c.name;
    // A missing file is a normal state and must give no notice; a value that was passed over must
    // give one.
    EXPECT_EQ(!notice.empty(), c.noticed) << c.name << ": " << notice;
    // No row mentions this option, so it has to stay off in each of them.
    EXPECT_FALSE(s.Options.ListenAll) << c.name;
    EXPECT_EQ(s.Options.DataDir, dir);
  }
}

}  // namespace
}  // namespace app::rpc
