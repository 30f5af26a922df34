// A link on the command line, or handed over by a second start, opens the add dialog.
#include "tests/app/driven/program.h"

namespace desktoptest {
namespace {

TEST(StartWithALink, CommandLineAndASecondStartOpenTheAddDialog) {
  Program p;
  p.Start("", {"https://files.example/first.zip"});
  EXPECT_TRUE(waitFor([] { return windowsOfWidth(600) == 1; }, 60s)) << p.Log();
  EXPECT_NE(p.Log().find("add dialog: https://files.example/first.zip (from user"), std::string::npos);

  pid_t second = p.Start("", {"https://files.example/second.zip"});
  EXPECT_EQ(p.WaitExit(30s, second), 0) << p.Log(1);
  EXPECT_TRUE(waitFor([] { return windowsOfWidth(600) == 2; }, 60s)) << p.Log();
  EXPECT_NE(p.Log().find("add dialog: https://files.example/second.zip (from user"), std::string::npos);
}

}  // namespace
}  // namespace desktoptest
