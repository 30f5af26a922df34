#include "engine/block_writer.h"

#include <utility>

namespace engine {

BlockWriter::BlockWriter(TempFilePtr file, int spare, Written written)
    : file_(std::move(file)), spare_(std::max(spare, 1)), written_(std::move(written)) {}

BlockWriter::~BlockWriter() = default;

BlockWriter::Block BlockWriter::Take(Lane& lane) {
  std::unique_lock lock(mu_);
  if (!lane.active_) {
    lane.active_ = true;
    ++lanes_;
  }
  ++takers_;
  blockFree_.wait(lock, [&] { return !free_.empty() || blocks_ < lanes_ + spare_; });
  --takers_;
  if (!free_.empty()) {
    Block b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  ++blocks_;
  lock.unlock();
  // Not zeroed: the pages are touched only as bytes arrive, so an idle pool costs no memory.
  return Block{std::unique_ptr<char[]>(new char[BlockSize])};
}

void BlockWriter::release(Block block) {
  if (blocks_ > lanes_ + spare_) {  // lanes went away: the pool shrinks with them
    --blocks_;
    return;
  }
  free_.push_back(std::move(block));
  if (takers_ > 0) blockFree_.notify_one();
}

void BlockWriter::Give(Block block) {
  if (!block) return;
  std::lock_guard lock(mu_);
  release(std::move(block));
}

void BlockWriter::Submit(Lane& lane, Block block, size_t n, int64_t offset, void* tag) {
  if (!block) return;
  std::unique_lock lock(mu_);
  if (n == 0) {
    release(std::move(block));
    return;
  }
  ++lane.pending_;
  queue_.push_back(Queued{std::move(block), n, offset, &lane, tag});
  if (writing_) return;  // the writer takes it with the rest
  writing_ = true;
  writeQueued(lock);
  writing_ = false;
}

// Writes the queue empty, one block at a time, the lock released during each write and callback.
void BlockWriter::writeQueued(std::unique_lock<std::mutex>& lock) {
  while (!queue_.empty()) {
    Queued q = std::move(queue_.front());
    queue_.pop_front();
    const bool dropped = q.lane->err_ != nullptr;  // after a hole: never written, never counted
    lock.unlock();
    Error err = dropped ? nullptr : file_->WriteAt(q.block.data(), q.n, q.offset);
    if (!dropped && !err) written_(q.tag, q.offset, q.n);
    lock.lock();
    if (err && !q.lane->err_) q.lane->err_ = err;
    if (--q.lane->pending_ == 0 && q.lane->draining_) drained_.notify_all();
    release(std::move(q.block));
  }
}

Error BlockWriter::Drain(Lane& lane) {
  std::unique_lock lock(mu_);
  lane.draining_ = true;
  drained_.wait(lock, [&] { return lane.pending_ == 0; });
  lane.draining_ = false;
  if (lane.active_) {
    lane.active_ = false;
    --lanes_;
  }
  return std::exchange(lane.err_, nullptr);
}

Error BlockWriter::Failure(Lane& lane) {
  std::lock_guard lock(mu_);
  return lane.err_;
}

}  // namespace engine
