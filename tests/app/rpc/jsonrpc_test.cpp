// The JSON-RPC envelope as aria2 speaks it: calls, batches, multicall, the token, the GET form and
// the errors with their HTTP status.
#include "app/rpc/jsonrpc.h"

#include <gtest/gtest.h>

namespace app::rpc {
namespace {

using nlohmann::json;

// Checks the JSON-RPC envelope in memory, with no server or socket involved. table() registers
// three small methods behind a checker that accepts a single token, and the tests hand request
// texts to HandleText, or query parts to HandleGet, then compare the status and the body. Bodies
// are compared as parsed JSON, so key order and spacing cannot fail a test. The last test feeds
// the base64 decoder directly.
JsonRpc table() {
  JsonRpc rpc([](std::string_view token) { return token == "s3cret"; });
  // Echoes the first parameter left once the token is taken off, so ["token:s3cret",7] gives 7.
  // With nothing left it answers null instead of reading past the end.
  rpc.Add("test.echo", [](const Params& p) { return Answer{json(p.size() ? p.at(0) : json()), std::nullopt}; });
  rpc.Add("test.fail", [](const Params&) { return Answer::Fail("it failed"); });
  // The trailing true lets the method run without a valid token. It answers the number of
  // parameters it received, which shows that the token was removed: ["token:whatever","x"] gives
  // 1.
  rpc.Add("test.open", [](const Params& p) { return Answer{json(p.size()), std::nullopt}; }, true);
  return rpc;
}

// A single failed call sets the HTTP status, but a batch or a multicall answers 200 even when
// entries in it fail, because their errors sit inside the body. The multicall request carries no
// token of its own; its entries do.
TEST(JsonRpcTest, CallsAndTheirAnswers) {
  const JsonRpc rpc = table();
  struct Case {
    std::string name, body;
    int status;
    std::string want;  // the answer, as JSON text
  } cases[] = {
      {"a call with its token", R"({"jsonrpc":"2.0","id":"a","method":"test.echo","params":["token:s3cret",7]})", 200,
       R"({"id":"a","jsonrpc":"2.0","result":7})"},
      {"no token", R"({"jsonrpc":"2.0","id":1,"method":"test.echo","params":[7]})", 400,
       R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"Unauthorized"}})"},
      {"a wrong token", R"({"jsonrpc":"2.0","id":1,"method":"test.echo","params":["token:guess"]})", 400,
       R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"Unauthorized"}})"},
      {"an open method needs none, and its token is taken off all the same",
       R"({"jsonrpc":"2.0","id":1,"method":"test.open","params":["token:whatever","x"]})", 200,
       R"({"id":1,"jsonrpc":"2.0","result":1})"},
      {"an unknown method", R"({"jsonrpc":"2.0","id":1,"method":"aria2.addTorrent","params":["token:s3cret"]})", 400,
       R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"No such method: aria2.addTorrent"}})"},
      {"a method's failure", R"({"jsonrpc":"2.0","id":1,"method":"test.fail","params":["token:s3cret"]})", 400,
       R"({"id":1,"jsonrpc":"2.0","error":{"code":1,"message":"it failed"}})"},
      {"not JSON", "{oops", 500, R"({"id":null,"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error."}})"},
      {"no id", R"({"jsonrpc":"2.0","method":"test.open"})", 400,
       R"({"id":null,"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request."}})"},
      {"params that are no list", R"({"jsonrpc":"2.0","id":2,"method":"test.open","params":{"a":1}})", 500,
       R"({"id":2,"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params."}})"},
      {"a batch answers each call and leaves out notifications",
       R"([{"jsonrpc":"2.0","id":1,"method":"test.open"},5,{"jsonrpc":"2.0","method":"test.open"}])", 200,
       R"([{"id":1,"jsonrpc":"2.0","result":0},{"id":null,"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request."}}])"},
      {"multicall: one answer per call, each with its own token",
       R"({"jsonrpc":"2.0","id":1,"method":"system.multicall","params":[[{"methodName":"test.echo","params":["token:s3cret","x"]},)"
       R"({"methodName":"test.echo","params":["x"]},{"methodName":"system.multicall","params":[]},{"params":[]},3]]})",
       200,
       R"({"id":1,"jsonrpc":"2.0","result":[["x"],{"code":1,"message":"Unauthorized"},)"
       R"({"code":1,"message":"Recursive system.multicall forbidden."},{"code":1,"message":"Missing methodName."},)"
       R"({"code":1,"message":"system.multicall expected struct."}]})"},
  };
  for (const Case& c : cases) {
    RpcReply r = rpc.HandleText(c.body);
    EXPECT_EQ(r.Status, c.status) << c.name;
    EXPECT_EQ(json::parse(r.Body), json::parse(c.want)) << c.name << ": " << r.Body;
  }
}

TEST(JsonRpcTest, DeepNestingIsRefusedWithoutRecursingIntoIt) {
  const JsonRpc rpc = table();
  // The brackets balance, so depth alone is the reason to refuse this text. Code that recursed
  // once per level would need 200,000 stack frames and could crash the whole test program.
  const std::string bomb = std::string(200000, '[') + std::string(200000, ']');
  RpcReply r = rpc.HandleText(bomb);
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(json::parse(r.Body)["error"]["code"], ErrParse);
  // Brackets inside strings are text, not nesting.
  RpcReply text = rpc.HandleText(R"({"jsonrpc":"2.0","id":1,"method":"test.open","params":[")" + std::string(1000, '[') + R"("]})");
  EXPECT_EQ(text.Status, 200);
}

TEST(JsonRpcTest, GetFormCarriesBase64Params) {
  const JsonRpc rpc = table();
  // ["token:s3cret",5] and a batch of one call, in base64.
  RpcReply one = rpc.HandleGet("test.echo", "g", "WyJ0b2tlbjpzM2NyZXQiLDVd");
  EXPECT_EQ(json::parse(one.Body), json::parse(R"({"id":"g","jsonrpc":"2.0","result":5})"));
  // With neither method nor id given, the decoded text is itself the whole request, here a list
  // holding one call, so the answer is a list too.
  RpcReply batch = rpc.HandleGet(std::nullopt, std::nullopt, "W3siaWQiOjEsIm1ldGhvZCI6InRlc3Qub3BlbiJ9XQ==");
  EXPECT_EQ(json::parse(batch.Body), json::parse(R"([{"id":1,"jsonrpc":"2.0","result":0}])"));
  // Parameters that cannot be decoded count as a parse failure (500), while the missing id in the
  // next check makes an invalid request (400), the same statuses as in the POST form.
  EXPECT_EQ(rpc.HandleGet("test.echo", "g", "!!not base64!!").Status, 500);
  EXPECT_EQ(rpc.HandleGet("test.echo", std::nullopt, std::nullopt).Status, 400);
}

TEST(JsonRpcTest, Base64Table) {
  EXPECT_EQ(DecodeBase64("aGVsbG8="), "hello");
  EXPECT_EQ(DecodeBase64("aGVsbG8"), "hello");
  // Covers the URL-safe alphabet without padding: '-' is 62, '_' is 63 and '8' is 60, so the bits
  // 111110 111111 111100 give the bytes fb ff, with two zero bits left over.
  EXPECT_EQ(DecodeBase64("-_8"), std::string("\xfb\xff", 2));
  EXPECT_EQ(DecodeBase64(""), "");
  // One character carries only 6 bits, less than a byte, so decoding fails. Failure is distinct
  // from the empty text that an empty input gives.
  EXPECT_FALSE(DecodeBase64("a"));
  EXPECT_FALSE(DecodeBase64("ab$d"));
}

}  // namespace
}  // namespace app::rpc
