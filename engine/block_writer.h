// BlockWriter: funnels the writes of many connections into one file, one writer at a time.
//
// Positional writes from many threads into one file contend for the file's lock in the kernel
// (ext4 takes the inode lock for every buffered write, and its waiters spin on other cores), and
// small writes cost more per byte than large ones. So each connection gathers its bytes into a
// block of `BlockSize` from a small shared pool and submits the block when it is full; the thread
// that submits while nobody is writing becomes the writer and writes queued blocks, its own and
// the others', until the queue is empty. The others hand over their block, take another and go
// back to their socket: nobody waits for the file unless the pool runs dry. The pool holds one
// block for each lane that is receiving plus `spare` for the queue, so memory follows the number
// of connections and a lane never waits for a block that another lane's stalled connection holds.
//
// Every write is reported to `Written` once its bytes are in the file, never before: progress that
// counts the bytes (what a crash may claim) comes from there. The blocks of one lane are written
// in the order they were submitted; after a failed write the lane's later blocks are dropped
// unwritten (their bytes would follow a hole), and `Drain` returns the first failure.
//
// Threads: `Take`, `Submit` and `Drain` may be called from any number of threads; one `Lane` is
// used by one thread at a time. `Written` is called on the writing thread without any lock of the
// writer held; since any thread in `Submit` may become the writer and report any lane's blocks, no
// caller of `Submit` may hold a lock that `Written` takes. Destruction needs every lane drained. Lock: `mu_` is a leaf lock, never held during
// a write or a callback.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/error.h"
#include "engine/temp_file.h"

namespace engine {

class BlockWriter {
 public:
  static constexpr size_t BlockSize = 256 * 1024;

  // The blocks one connection submits; drained before the connection lets go of its range.
  class Lane {
   private:
    friend class BlockWriter;
    int pending_ = 0;  // submitted, not yet written or dropped; guarded by the writer's mu_
    Error err_;        // the first failed write; guarded by the writer's mu_
    bool draining_ = false;  // its thread waits in Drain; guarded by the writer's mu_
    bool active_ = false;    // took a block since its last Drain; guarded by the writer's mu_
  };

  struct Block {
    std::unique_ptr<char[]> Data;
    explicit operator bool() const { return Data != nullptr; }
    char* data() { return Data.get(); }
  };

  // `tag` is what the submitter passed with the block; `n` bytes at `offset` are in the file.
  using Written = std::function<void(void* tag, int64_t offset, size_t n)>;

  // At most one block per active lane plus `spare` exist at once (held by lanes or queued).
  BlockWriter(TempFilePtr file, int spare, Written written);
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // A block for `lane` to fill; waits while every block is in use (the writer is behind). The
  // lane's previous block must have been submitted or given back.
  Block Take(Lane& lane);
  // Gives back a block that holds nothing to write.
  void Give(Block block);
  // Queues the first `n` bytes of `block` for `offset`; `n` = 0 gives the block back. When nobody
  // is writing, the calling thread writes every queued block before it returns.
  void Submit(Lane& lane, Block block, size_t n, int64_t offset, void* tag);
  // Waits until every block of `lane` is written or dropped; the lane's first failure, if any.
  // The lane is empty, inactive and free of errors afterwards.
  Error Drain(Lane& lane);
  // The lane's first failure so far, without waiting.
  Error Failure(Lane& lane);

 private:
  struct Queued {
    Block block;
    size_t n = 0;
    int64_t offset = 0;
    Lane* lane = nullptr;
    void* tag = nullptr;
  };
  void writeQueued(std::unique_lock<std::mutex>& lock);  // mu_ held on entry and exit
  void release(Block block);                             // mu_ held

  TempFilePtr file_;
  const int spare_;
  const Written written_;

  std::mutex mu_;  // leaf lock: guards every field below and every Lane's fields
  std::condition_variable blockFree_;  // a block came back to the pool
  std::condition_variable drained_;    // a draining lane's last block was written
  int takers_ = 0;                     // threads waiting for a block
  std::vector<Block> free_;
  int blocks_ = 0;  // blocks that exist, free or not
  int lanes_ = 0;   // active lanes
  std::deque<Queued> queue_;
  bool writing_ = false;  // a thread is writing queued blocks
};

}  // namespace engine
