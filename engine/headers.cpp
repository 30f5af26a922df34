/*
 * Looks fields up by scanning the whole list in order, so repeated names stay separate entries.
 */
#include "engine/headers.h"

#include "base/text.h"

namespace engine {

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (base::EqualFold(k, name)) return v;
  }
  // A field sent with an empty value gives the same result; Has tells the two apart.
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (base::EqualFold(k, name)) return true;
  }
  return false;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (base::EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

}  // namespace engine
