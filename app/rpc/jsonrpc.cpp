/*
 * Answers JSON-RPC requests that come as text or as the parts of a GET query. HandleText parses
 * within a depth limit and passes requests to call, which checks their shape; invoke strips and
 * checks the token and runs the method, and response wraps the Answer. HandleGet rebuilds a
 * request from its parts and joins the same path. The method table is reached without a lock, so
 * Add must not run alongside requests.
 */
#include "app/rpc/jsonrpc.h"

#include <array>

namespace app::rpc {

using nlohmann::json;

namespace {

constexpr std::string_view tokenPrefix = "token:";
constexpr std::string_view multicallName = "system.multicall";

json errorObject(const RpcError& e) { return json{{"code", e.Code}, {"message", e.Message}}; }

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string response(const json& id, const Answer& a) {
  // Raw is spliced in unparsed, so a method that sets it must supply one complete JSON value. An
  // error takes precedence over it.
  if (!a.Error && !a.Raw.empty()) return R"({"id":)" + dump(id) + R"(,"jsonrpc":"2.0","result":)" + a.Raw + "}";
  json out = json::object();
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  if (a.Error) {
    out["error"] = errorObject(*a.Error);
  } else {
    out["result"] = a.Value;
  }
  return dump(out);
}

int statusFor(const Answer& a) {
  if (!a.Error) return 200;
  return a.Error->Code == ErrParse || a.Error->Code == ErrInvalidParams ? 500 : 400;
}

// The deepest nesting of arrays and objects in `text`, counting outside strings only; stops early
// once it passes `limit`.
int nesting(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets after it are still ignored.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<json> ParseBounded(std::string_view text, int maxDepth) {
  // Measured before parsing, so text nested too deeply never reaches the parser.
  if (nesting(text, maxDepth) > maxDepth) return std::nullopt;
  // The last argument turns exceptions off; bad text then gives a discarded value. The text "null"
  // is valid and differs from no result.
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  static const std::array<int8_t, 256> values = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    // The URL-safe alphabet is accepted next to the standard one.
    v['-'] = 62;
    v['_'] = 63;
    return v;
  }();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character left over carries 6 bits, too few for a byte. Padding is optional: "QQ==" and
  // "QQ" both give "A".
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int8_t v = values[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    // Fewer than 8 bits wait between rounds, so each character completes at most one byte. Bits
    // left at the end are dropped.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

std::optional<RpcError> Params::need(size_t i, json::value_t type) const {
  const std::string at = "The parameter at " + std::to_string(i);
  if (!has(i)) return RpcError{ErrMethod, at + " is required but missing."};
  const json& v = list_.at(i);
  // The library gives parsed non-negative integers a separate unsigned type, so comparing types
  // alone would refuse 5 and accept -5.
  const bool fits = type == json::value_t::number_integer ? v.is_number_integer() : v.type() == type;
  if (!fits) return RpcError{ErrMethod, at + " has wrong type."};
  return std::nullopt;
}

JsonRpc::JsonRpc(std::function<bool(std::string_view)> tokenOk) : tokenOk_(std::move(tokenOk)) {}

void JsonRpc::Add(const std::string& name, Method method, bool open) {
  // Adding a name again replaces its method but keeps its one place in the list.
  if (!methods_.contains(name)) names_.push_back(name);
  methods_[name] = Entry{std::move(method), open};
}

Answer JsonRpc::invoke(const std::string& name, json params, bool multicallAllowed) const {
  if (params.is_null()) params = json::array();
  if (!params.is_array()) return Answer::Fail("Invalid params.", ErrInvalidParams);
  std::optional<std::string> token;
  if (!params.empty() && params.front().is_string()) {
    const std::string& first = params.front().get_ref<const std::string&>();
    if (first.starts_with(tokenPrefix)) {
      // The token is copied out first, because the erase below destroys the string that `first`
      // refers to.
      token = first.substr(tokenPrefix.size());
      // With the token gone, a method's own parameters start at index 0 whether or not one was
      // sent.
      params.erase(params.begin());
    }
  }
  // Handled before the table and its token check: each inner call goes through invoke with its own
  // token. One sent to the multicall itself is taken off and not passed on.
  if (name == multicallName) {
    if (!multicallAllowed) return Answer::Fail("Recursive system.multicall forbidden.");
    return multicall(Params(std::move(params)));
  }
  auto it = methods_.find(name);
  if (it == methods_.end()) return Answer::Fail("No such method: " + name);
  // A method not marked open needs a token that the callback accepts; with no callback set, it is
  // refused.
  if (!it->second.open && !(token && tokenOk_ && tokenOk_(*token))) return Answer::Fail("Unauthorized");
  return it->second.method(Params(std::move(params)));
}

Answer JsonRpc::multicall(const Params& params) const {
  if (auto e = params.need(0, json::value_t::array)) return Answer{nullptr, e};
  json results = json::array();
  for (const json& c : params.at(0)) {
    if (!c.is_object()) {
      // A bad entry still fills its slot, so results line up with the calls by position.
      results.push_back(errorObject({ErrMethod, "system.multicall expected struct."}));
      continue;
    }
    auto name = c.find("methodName");
    if (name == c.end() || !name->is_string()) {
      results.push_back(errorObject({ErrMethod, "Missing methodName."}));
      continue;
    }
    auto p = c.find("params");
    Answer a = invoke(name->get<std::string>(), p == c.end() ? json::array() : *p, false);
    json value = a.Raw.empty() ? std::move(a.Value) : json::parse(a.Raw);
    // A success is wrapped in an array of one, so clients can tell it from an error object: the
    // result "x" becomes ["x"].
    results.push_back(a.Error ? errorObject(*a.Error) : json::array({std::move(value)}));
  }
  return Answer{std::move(results), std::nullopt};
}

std::string JsonRpc::call(const json& request, int* status) const {
  const Answer invalid = Answer::Fail("Invalid Request.", ErrInvalidRequest);
  if (!request.is_object()) {
    *status = statusFor(invalid);
    return response(nullptr, invalid);
  }
  auto id = request.find("id");
  auto method = request.find("method");
  // The id must be present but may hold any value, null included. `status` is written on every
  // path and must not be null.
  if (id == request.end() || method == request.end() || !method->is_string()) {
    *status = statusFor(invalid);
    return response(id == request.end() ? json(nullptr) : *id, invalid);
  }
  auto params = request.find("params");
  Answer a = invoke(method->get<std::string>(), params == request.end() ? json::array() : *params, true);
  *status = statusFor(a);
  return response(*id, a);
}

RpcReply JsonRpc::HandleText(std::string_view body) const {
  std::optional<json> request = ParseBounded(body);
  if (!request) {
    Answer parse = Answer::Fail("Parse error.", ErrParse);
    return {statusFor(parse), response(nullptr, parse)};
  }
  // Only inside a batch does a missing id make a notification; a lone request without one goes
  // through call and gets "Invalid Request."
  if (!request->is_array()) {
    int status = 200;
    std::string out = call(*request, &status);
    return {status, std::move(out)};
  }
  std::string out;
  for (const json& r : *request) {
    if (r.is_object() && !r.contains("id")) {  // a notification: run, never answered
      auto method = r.find("method");
      auto params = r.find("params");
      if (method != r.end() && method->is_string()) invoke(method->get<std::string>(), params == r.end() ? json() : *params, true);
      continue;
    }
    int ignored = 0;
    // The bracket opens with the first answer, so a batch of notifications alone leaves `out`
    // empty and gets an empty body.
    out += out.empty() ? "[" : ",";
    out += call(r, &ignored);
  }
  // A batch gives 200 even when entries failed; their errors are in the body.
  return {200, out.empty() ? std::string() : out + "]"};
}

RpcReply JsonRpc::HandleGet(const std::optional<std::string>& method, const std::optional<std::string>& id,
                            const std::optional<std::string>& params) const {
  std::optional<json> decoded;
  if (params) {
    std::optional<std::string> text = DecodeBase64(*params);
    if (text) decoded = ParseBounded(*text);
    if (!decoded) {
      Answer parse = Answer::Fail("Parse error.", ErrParse);
      return {statusFor(parse), response(nullptr, parse)};
    }
  }
  // An array without a method is a batch. It is turned back into text to take HandleText's path.
  if (!method && decoded && decoded->is_array()) return HandleText(dump(*decoded));
  if (!method || !id) {
    Answer invalid = Answer::Fail("Invalid Request.", ErrInvalidRequest);
    return {statusFor(invalid), response(nullptr, invalid)};
  }
  // The id from a query is always a string, so id=7 comes back as "7".
  json request{{"jsonrpc", "2.0"}, {"id", *id}, {"method", *method}};
  if (decoded) request["params"] = *decoded;
  int status = 200;
  std::string out = call(request, &status);
  return {status, std::move(out)};
}

}  // namespace app::rpc
