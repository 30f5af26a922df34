// Messages between running copies of the program.
//
// Every running copy owns an instance key (derived from its data folder) and listens on a Unix
// socket "<key>.sock" in a folder private to the user (`InstanceFolder`). A second copy started on
// the same data folder finds the first through that socket, hands it a link (or "show") and exits;
// a newer copy can list the older ones and ask them to quit.
//
// Ownership of a key is an exclusive flock on "<key>.lock" in the same folder, held for the
// listener's life. The lock file is never removed (removing it would let two copies lock different
// files of the same name); the socket is removed by its owner, or by the next owner when a crashed
// copy left it behind.
//
// Wire format, one message per connection:
//   sender   -> 4-byte tag (little-endian), 4-byte length N (little-endian), N bytes of UTF-8 text
//   receiver -> one byte '1' once the message has been handled, then closes
// The receiver cuts the text at its first NUL byte and refuses lengths above `MaxCopyDataBytes`
// (closes without calling the handler). A connection that closes before a whole message arrived,
// or stays silent longer than a short read deadline, is dropped without a word; that is also how
// `OtherInstances` probes a socket (connect, then close).
//
// Threads: the free functions block their caller for at most 5 s per copy and may run on any
// thread. The listener has one thread of its own that accepts, reads and calls the handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace win {

inline constexpr uint32_t CopyDataOpen = 0x46574E58;  // show, or open the text (a link)
inline constexpr uint32_t CopyDataQuit = 0x46574E51;  // quit
inline constexpr size_t MaxCopyDataBytes = 64 * 1024;

// Where running copies keep their sockets: $XDG_RUNTIME_DIR/fenwix when XDG_RUNTIME_DIR is set and
// names a directory, otherwise /tmp/fenwix-<uid>; created 0700 when missing. The folder is used
// only when lstat shows a real directory (not a symlink) owned by this user with no group or other
// permissions; otherwise "" (FindInstance finds nothing, OtherInstances lists nothing, the listener
// cannot start).
std::string InstanceFolder();

// Hands `text` to the running copy with `key` (tag CopyDataOpen): true when one runs, whatever the
// outcome of the send (a copy too busy to accept the connection counts as running); waits at most
// 5 s for the copy to acknowledge. False, sending nothing, when none runs: no socket, a stale
// socket left by a crashed copy (connection refused), or a key that cannot name a socket.
bool FindInstance(const std::string& key, const std::string& text);

// The keys of the other running copies (sockets in InstanceFolder that accept a connection),
// without ownKey, in directory order.
std::vector<std::string> OtherInstances(const std::string& ownKey);

// The process id of the copy listening on `key`, from the connection's peer credentials (the
// connection is closed at once, as a probe); 0 when no copy answers.
int InstancePid(const std::string& key);

// Sends one message to the copy with `key`; waits at most 5 s for the acknowledgement; the result
// is not reported.
void sendCopyData(const std::string& key, uint32_t tag, const std::string& text);

// The receiving end of this copy, started by the shell at start-up.
class InstanceListener {
 public:
  // Called on the listener's thread for each well-formed message from a peer of the same user; it
  // must return quickly (post the work elsewhere). `answer` acknowledges the message (the sender
  // stops waiting); it may be called from any thread, later, at most once; if it is never called
  // the connection is closed when the last copy of `answer` is destroyed.
  using Handler = std::function<void(uint32_t tag, std::string text, std::function<void()> answer)>;

  // Claims `key`: takes an exclusive flock on "<folder>/<key>.lock" (held for the listener's life),
  // then removes a stale "<key>.sock" and binds and listens on it (mode 0600). An error when
  // another live copy holds the lock or the socket cannot be made.
  static base::Result<std::unique_ptr<InstanceListener>> Start(const std::string& key, Handler handler);

  // Stops the thread, closes the pending connections, removes the socket (only when the file is
  // still the one this listener bound) and releases the lock.
  ~InstanceListener();

  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  struct Sockets;
  InstanceListener(std::unique_ptr<Sockets> sockets, Handler handler);
  void run();

  std::unique_ptr<Sockets> sockets_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace win
