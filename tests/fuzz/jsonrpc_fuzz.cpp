// Fuzz target for what a remote-control client sends: a JSON-RPC body (a call, a batch, a
// multicall, with aria2's option structs inside) and the GET form's base64 parameters. Whatever
// bytes arrive, the envelope answers with JSON text and an HTTP status from its set, and reading
// the options inside never fails otherwise than with aria2's error. Any breach aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/rpc/aria2_options.h"
#include "app/rpc/jsonrpc.h"

namespace {

using nlohmann::json;

[[noreturn]] void fail(const char* rule, std::string_view input) {
  std::fprintf(stderr, "json-rpc handling broke rule \"%s\"\n  input:", rule);
  for (const char c : input) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

// A table whose methods read their parameters as aria2's methods do.
const app::rpc::JsonRpc& table() {
  static const app::rpc::JsonRpc rpc = [] {
    app::rpc::JsonRpc r([](std::string_view t) { return t == "secret"; });
    r.Add("aria2.addUri", [](const app::rpc::Params& p) {
      if (auto e = p.need(0, json::value_t::array)) return app::rpc::Answer{nullptr, e};
      auto read = app::rpc::ReadDownloadOptions(p.has(1) ? p.at(1) : json(), true, {});
      if (auto* e = std::get_if<app::rpc::RpcError>(&read)) return app::rpc::Answer{nullptr, *e};
      return app::rpc::Answer{"0123456789abcdef", std::nullopt};
    });
    r.Add("aria2.changeGlobalOption", [](const app::rpc::Params& p) {
      if (auto e = p.need(0, json::value_t::object)) return app::rpc::Answer{nullptr, e};
      auto read = app::rpc::ReadGlobalOptions(p.at(0));
      if (auto* e = std::get_if<app::rpc::RpcError>(&read)) return app::rpc::Answer{nullptr, *e};
      return app::rpc::Answer{"OK", std::nullopt};
    });
    r.Add("aria2.tellActive", [](const app::rpc::Params&) { return app::rpc::Answer{nullptr, std::nullopt, "[]"}; });
    return r;
  }();
  return rpc;
}

void check(std::string_view input, const app::rpc::RpcReply& reply) {
  if (reply.Status != 200 && reply.Status != 400 && reply.Status != 500) fail("status from its set", input);
  if (reply.Body.empty()) return;  // a batch of notifications only
  if (json::parse(reply.Body, nullptr, false).is_discarded()) fail("the answer is JSON", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, table().HandleText(input));
  const size_t cut = input.find('\n');
  if (cut != std::string_view::npos) {
    check(input, table().HandleGet(std::string(input.substr(0, cut)), "1", std::string(input.substr(cut + 1))));
  }
  return 0;
}

std::vector<std::string> fuzzSeeds() {
  return {
      R"({"jsonrpc":"2.0","id":1,"method":"aria2.addUri","params":["token:secret",["http://x/y"],{"split":"4","header":["Cookie: a=1"],"max-download-limit":"20K"}]})",
      R"([{"jsonrpc":"2.0","id":1,"method":"aria2.tellActive","params":["token:secret"]},{"method":"aria2.tellActive"},7])",
      R"({"jsonrpc":"2.0","id":"m","method":"system.multicall","params":[[{"methodName":"aria2.changeGlobalOption","params":["token:secret",{"max-concurrent-downloads":"3","dir":"/x"}]},{"methodName":"system.multicall"}]]})",
      R"({"jsonrpc":"2.0","id":null,"method":"aria2.addUri","params":["token:guess"]})",
      "aria2.addUri\nWyJ0b2tlbjpzZWNyZXQiLFsiaHR0cDovL3gveSJdXQ==",
      "[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]",
  };
}
