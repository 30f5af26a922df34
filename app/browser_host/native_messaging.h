// The native-messaging host: the small program a browser starts for our extension when the
// extension cannot find Fenwix running, so that the extension can ask for it to be started.
//
// The browser starts the host with pipes for its standard input and output and writes one
// message: a 32-bit length in the machine's byte order, then that many bytes of UTF-8 JSON. The
// host answers in the same form and ends. It reads the four length bytes and then the body they
// announce, never more, and never a body above `MaxHostRequestBytes`: our extension sends a few
// bytes, so a message announcing more is refused unread (the browser lets an extension send up to
// 4 GiB). It does one thing only: {"type":"start"} starts the program hidden and answers
// {"ok":true}, or {"ok":false,"error":"<why>"} when it could not be started; any other message
// is answered with an error and starts nothing.
//
// Threads: plain functions on the calling thread; reads and writes block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app {

inline constexpr uint32_t MaxHostRequestBytes = 4096;

enum class HostRead : uint8_t {
  Message,    // a whole message arrived
  End,        // the input ended before any byte
  Short,      // the input ended inside the length or the body
  Oversized,  // the length announced more than MaxHostRequestBytes (the body was not read)
};

struct HostMessage {
  HostRead Status = HostRead::End;
  std::string Body;
};

// Reads one message from `fd`.
HostMessage readHostMessage(int fd);

// `json` with its length in front, as the browser reads it.
std::string hostFrame(std::string_view json);

// Starts the program; "" once it runs, else why it could not be started.
using StartProgramFn = std::function<std::string()>;

// The answer to one message body; `start` is called only for a well-formed start request.
nlohmann::ordered_json hostAnswer(std::string_view body, const StartProgramFn& start);

// Reads one message from `in` and writes its answer to `out` (a cut or oversized message is
// answered with an error; an input that ends at once gets no answer). The exit status: 0 when
// the program was started, 1 otherwise.
int serveHostRequest(int in, int out, const StartProgramFn& start);

}  // namespace app
