/*
 * Handles one native-messaging exchange: reads a length-prefixed JSON request, starts the program
 * if asked to, and writes one framed answer. Reading reports a status instead of throwing, and
 * `serveHostRequest` turns each status into an answer and an exit code. Starting is left to the
 * caller's function, which returns an empty string for success.
 */
#include "app/browser_host/native_messaging.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app {

using nlohmann::ordered_json;

namespace {

// Reads up to `n` bytes into `out`, stopping early only at the end of the input; the bytes read.
size_t readFully(int fd, char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd, out + done, n - done);
    // A signal may interrupt the call before any data has moved; that is no failure, so it is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool writeFully(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A pipe may take just part of the bytes, so each round continues from where the last one
    // stopped.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ordered_json refusal(const std::string& why) { return ordered_json{{"ok", false}, {"error", why}}; }

}  // namespace

HostMessage readHostMessage(int fd) {
  char head[4];
  const size_t got = readFully(fd, head, sizeof head);
  // Nothing at all means that the input ended without a request, which is told apart from a length
  // cut off after one to three bytes.
  if (got == 0) return {HostRead::End, {}};
  if (got < sizeof head) return {HostRead::Short, {}};
  uint32_t length = 0;
  // The protocol sends the length in the machine's own byte order, so the bytes are copied as they
  // are.
  std::memcpy(&length, head, sizeof length);
  // Checked before the body is allocated, so a huge announced length costs no memory.
  if (length > MaxHostRequestBytes) return {HostRead::Oversized, {}};
  HostMessage m{HostRead::Message, std::string(length, '\0')};
  if (readFully(fd, m.Body.data(), length) < length) return {HostRead::Short, {}};
  return m;
}

// Puts the length in front in native byte order: {"ok":true} is 11 bytes, so a little-endian
// machine writes 0B 00 00 00 first.
std::string hostFrame(std::string_view json) {
  const auto length = static_cast<uint32_t>(json.size());
  std::string out(sizeof length, '\0');
  std::memcpy(out.data(), &length, sizeof length);
  out.append(json);
  return out;
}

ordered_json hostAnswer(std::string_view body, const StartProgramFn& start) {
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  if (!request.is_object()) return refusal("malformed");
  const auto type = request.find("type");
  // The type is checked before `start` is called, so a malformed or unknown request starts
  // nothing.
  if (type == request.end() || !type->is_string() || *type != "start") return refusal("unknown request");
  const std::string error = start ? start() : "nothing to start";
  if (!error.empty()) return refusal(error);
  return ordered_json{{"ok", true}};
}

int serveHostRequest(int in, int out, const StartProgramFn& start) {
  const HostMessage m = readHostMessage(in);
  ordered_json reply;
  switch (m.Status) {
    case HostRead::End:
      // There is no request to answer, so nothing is written.
      return 1;
    case HostRead::Short:
      reply = refusal("cut short");
      break;
    case HostRead::Oversized:
      reply = refusal("too large");
      break;
    case HostRead::Message:
      reply = hostAnswer(m.Body, start);
      break;
  }
  // The answer is plain ASCII whatever the start error said, far below the browser's 1 MiB limit.
  writeFully(out, hostFrame(reply.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)));
  // The exit code follows the answer: 0 just when `ok` is true, and 1 for every refusal.
  return reply.value("ok", false) ? 0 : 1;
}

}  // namespace app
