/*
 * Pins which Host fields count as naming this machine's loopback address. HostNamesLoopback takes
 * the Host values of a request and the expected port, and passes only a single value with a
 * loopback name, in either letter case, and exactly that port.
 */
#include "base/loopback_host.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace base {
namespace {

TEST(LoopbackHost, OnlyOneHostFieldNamingALoopbackNameWithThePortPasses) {
  struct Case {
    std::vector<std::string_view> hosts;
    bool allowed;
  } cases[] = {
      {{"127.0.0.1:6800"}, true},
      {{"localhost:6800"}, true},
      {{"LocalHost:6800"}, true},
      {{"[::1]:6800"}, true},
      {{"127.0.0.1"}, false},                      // no port
      {{"127.0.0.1:680"}, false},                  // another port
      {{"127.0.0.1:06800"}, false},                // the port is compared as written
      {{"127.0.0.1:6800 "}, false},
      {{"evil.example:6800"}, false},              // a re-bound name
      {{"127.0.0.1.evil.example:6800"}, false},
      {{"localhost.:6800"}, false},
      {{":6800"}, false},
      {{}, false},
      {{"127.0.0.1:6800", "127.0.0.1:6800"}, false},  // two Host fields
  };
  for (const Case& c : cases) {
    // front() on an empty vector is undefined, so the case without a Host field prints "(none)".
    EXPECT_EQ(HostNamesLoopback(c.hosts, 6800), c.allowed) << (c.hosts.empty() ? "(none)" : c.hosts.front());
  }
}

TEST(LoopbackHost, LoopbackNames) {
  for (std::string_view name : {"127.0.0.1", "localhost", "LOCALHOST", "[::1]"}) EXPECT_TRUE(IsLoopbackName(name)) << name;
  // An IPv6 address needs its brackets here: "[::1]" passes above, the bare "::1" does not.
  for (std::string_view name : {"", "127.0.0.2", "::1", "localhost6", "0.0.0.0"}) EXPECT_FALSE(IsLoopbackName(name)) << name;
}

}  // namespace
}  // namespace base
