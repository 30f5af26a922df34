// The Content-Disposition header (RFC 6266) read as a disposition type followed by ";"-separated
// parameters, each a token or a quoted string with its backslash escapes. Parameter names are
// compared without regard to case; the first of repeated parameters counts.
//
// Only whole parameters are found: "xfilename=" is not "filename=", and text inside another
// parameter's quoted value is never read as a parameter. Malformed input is read leniently, as
// browsers do: a parameter without "=" is skipped, an unterminated quoted string runs to the end
// of the header (without its opening quote).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct DispositionParam {
  std::string Name;   // lower case
  std::string Value;  // unquoted and unescaped
  bool Quoted = false;
};

struct ContentDisposition {
  std::string Type;  // lower case; "" when the header starts with a parameter
  std::vector<DispositionParam> Params;

  // The first parameter named `name` (lower case), or none.
  const DispositionParam* Find(std::string_view name) const;
};

ContentDisposition ParseContentDisposition(std::string_view value);

// Decodes RFC 2047 encoded words ("=?utf-8?Q?caf=C3=A9?=", "=?ISO-8859-1?B?...?=") in a plain
// parameter value, as browsers do for file names; none when the value holds no encoded word or
// one cannot be decoded. White space between two encoded words is dropped.
std::optional<std::string> DecodeEncodedWords(std::string_view value);

}  // namespace engine
