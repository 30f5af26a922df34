// JSON-RPC 2.0 as aria2 speaks it: the envelope (single calls, batches, `system.multicall`, the GET
// form with base64 parameters), the secret token carried as the first parameter ("token:…") and
// the error answers, with the HTTP status aria2 gives each.
//
// Rules, as aria2's RPC interface has them:
// - A call needs an "id" and a string "method"; "params" is an array (absent = none). A call
//   without an id in a batch is a notification and gets no answer; alone it is an invalid request.
// - When the first parameter is a string starting with "token:", it is taken off before the method
//   sees its parameters. Every method needs the token except `system.listMethods` and
//   `system.listNotifications`; a missing or wrong one answers error 1 "Unauthorized".
// - `system.multicall` takes one array of {methodName, params}; each call carries its own token;
//   the answer lists a one-element array per success and a {code, message} struct per failure.
// - Codes: 1 for every failure of a method, -32700 parse error, -32600 invalid request, -32602
//   invalid params. HTTP status: 200 for success and batches, 400 for error 1 and invalid
//   requests, 500 for parse errors and invalid params.
//
// Threads: `Handle*` may run on any number of threads at once; the table is fixed after
// construction and methods guard their own state.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app::rpc {

inline constexpr int ErrMethod = 1;
inline constexpr int ErrParse = -32700;
inline constexpr int ErrInvalidRequest = -32600;
inline constexpr int ErrInvalidParams = -32602;

// A failure a method answers.
struct RpcError {
  int Code = ErrMethod;
  std::string Message;
};

// What a method answers: a value, or an error.
struct Answer {
  nlohmann::json Value;
  std::optional<RpcError> Error;
  std::string Raw;  // the value as JSON text, sent in place of Value when not empty (long lists)

  static Answer Fail(std::string message, int code = ErrMethod) { return {nullptr, RpcError{code, std::move(message)}}; }
};

// The parameters a method receives (the token taken off), with aria2's messages for a missing or
// mistyped one.
class Params {
 public:
  explicit Params(nlohmann::json list) : list_(std::move(list)) {}
  size_t size() const { return list_.size(); }
  bool has(size_t i) const { return i < list_.size(); }
  const nlohmann::json& at(size_t i) const { return list_.at(i); }
  // The parameter at i when it is a string / an integer / an array / an object; otherwise the
  // error to answer ("The parameter at 0 is required but missing.", "… has wrong type.").
  std::optional<RpcError> need(size_t i, nlohmann::json::value_t type) const;

 private:
  nlohmann::json list_;
};

using Method = std::function<Answer(const Params& params)>;

// What one HTTP exchange answers.
struct RpcReply {
  int Status = 200;
  std::string Body;  // "" with status 200: nothing to send back (a batch of notifications)
};

class JsonRpc {
 public:
  // `tokenOk` checks a token (without its "token:" prefix).
  explicit JsonRpc(std::function<bool(std::string_view token)> tokenOk);

  // Adds a method; `open` ones are answered without a token.
  void Add(const std::string& name, Method method, bool open = false);
  // The names, in the order added.
  const std::vector<std::string>& Names() const { return names_; }

  // A POST body or a WebSocket text message.
  RpcReply HandleText(std::string_view body) const;
  // The GET form: method, id and params (base64 of the JSON array; for a batch only params,
  // holding the whole batch).
  RpcReply HandleGet(const std::optional<std::string>& method, const std::optional<std::string>& id,
                     const std::optional<std::string>& params) const;

 private:
  std::string call(const nlohmann::json& request, int* status) const;
  Answer invoke(const std::string& name, nlohmann::json params, bool multicallAllowed) const;
  Answer multicall(const Params& params) const;

  const std::function<bool(std::string_view)> tokenOk_;
  struct Entry {
    Method method;
    bool open = false;
  };
  std::map<std::string, Entry, std::less<>> methods_;
  std::vector<std::string> names_;
};

// Reads JSON text whose nesting is at most `maxDepth` deep (deeper text would exhaust the stack of
// a recursive reader); none when it is not JSON or nests deeper.
std::optional<nlohmann::json> ParseBounded(std::string_view text, int maxDepth = 64);

// Standard base64 (padding optional, '-' and '_' accepted too); none when it is not base64.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace app::rpc
