/*
 * Looks up a stored error that has the form of a code in the embedded dictionary and returns other
 * text unchanged.
 */
#include "cli/error_text.h"

#include <algorithm>

#include "app/embedded.h"
#include "app/i18n.h"

namespace cli {

namespace {

// "ENOSPC", "CERT_NAME": the form of the codes the pages translate.
bool isCode(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

}  // namespace

void LoadErrorTexts() {
  auto dictionary = app::EmbeddedFile("shared/i18n.js");
  app::loadI18n(dictionary ? *dictionary : std::string_view());
}

std::string ErrorText(const std::string& stored) {
  if (!isCode(stored)) return stored;
  const std::string key = "err." + stored;
  std::string text = app::tr::T("en", key);
  // A result equal to the key counts as untranslated, so "ENOSPC" is shown rather than
  // "err.ENOSPC".
  return text != key ? text : stored;
}

}  // namespace cli
