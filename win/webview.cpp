// The portable half of the web view host: the UI host's addresses and the parts of a view every
// backend shares.
#include "win/webview.h"

#include "base/text.h"

namespace win {

std::string UIAddress(const std::string& path) { return std::string(UIScheme) + "://" + UIHost + path; }

bool ownPage(const std::string& address) {
  size_t colon = address.find(':');
  if (colon == std::string::npos || base::ToLower(address.substr(0, colon)) != UIScheme) return false;
  if (address.compare(colon, 3, "://") != 0) return false;
  size_t start = colon + 3;
  size_t end = address.find_first_of("/?#", start);
  std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos || authority.find(':') != std::string::npos) return false;
  return base::ToLower(authority) == UIHost;
}

Web::Web(WebOptions opts) : opts_(std::move(opts)) {
  size_t slash = opts_.URL.find_last_of('/');
  name_ = slash == std::string::npos ? opts_.URL : opts_.URL.substr(slash + 1);
}

}  // namespace win
