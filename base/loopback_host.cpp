/*
 * Matches the port as text at the field's end, then compares the rest with fixed names.
 */
#include "base/loopback_host.h"

#include <string>

#include "base/text.h"

namespace base {

bool IsLoopbackName(std::string_view name) {
  return EqualFold(name, "127.0.0.1") || EqualFold(name, "localhost") || EqualFold(name, "[::1]");
}

bool HostNamesLoopback(const std::vector<std::string_view>& hostFields, int port) {
  if (hostFields.size() != 1) return false;
  const std::string_view host = hostFields.front();
  const std::string suffix = ":" + std::to_string(port);
  // For port 80, ":80" alone fails the size test and "localhost:080" fails the suffix.
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  return IsLoopbackName(host.substr(0, host.size() - suffix.size()));
}

}  // namespace base
