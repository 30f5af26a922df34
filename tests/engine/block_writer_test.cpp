// BlockWriter against a real file: what it reports as written is in the file by then, each lane's
// blocks go in in order, a failed write drops the lane's later blocks, and the pool stays bounded.
#include "engine/block_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/classify.h"
#include "tests/support/download_harness.h"

namespace engine {
namespace {

using testsrv::ReadFile;
using testsrv::TempDir;

char byteAt(int64_t offset) { return static_cast<char>('a' + (offset * 7 + offset / 251) % 26); }

void fill(char* dst, size_t n, int64_t offset) {
  for (size_t i = 0; i < n; ++i) dst[i] = byteAt(offset + static_cast<int64_t>(i));
}

// The n bytes at `offset` as the file holds them now; shorter when the file ends before.
std::string readAt(const std::string& path, int64_t offset, size_t n) {
  std::string out(n, '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  ssize_t got = pread(fd, out.data(), n, offset);
  close(fd);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

TEST(BlockWriter, WrittenIsReportedOnlyOnceTheBytesAreInTheFileAndInEachLanesOrder) {
  const std::string dir = TempDir("blocks");
  const std::string path = dir + "/file";
  auto file = TempFile::Create(path);
  ASSERT_TRUE(file.Ok());
  constexpr int kLanes = 8;
  constexpr int64_t kPerLane = 3 << 20;

  std::mutex mu;
  std::map<intptr_t, int64_t> nextOffset;  // lane → where its next report must start
  int64_t reported = 0;
  std::vector<std::string> faults;
  BlockWriter writer(file.Value, 2, [&](void* tag, int64_t offset, size_t n) {
    // Called before the lock of the test is taken: the bytes must be readable from the file now.
    std::string got = readAt(path, offset, n);
    std::string want(n, '\0');
    fill(want.data(), n, offset);
    std::lock_guard lock(mu);
    auto lane = reinterpret_cast<intptr_t>(tag);
    if (got != want) faults.push_back("lane " + std::to_string(lane) + ": reported before it was in the file");
    if (nextOffset[lane] != offset) faults.push_back("lane " + std::to_string(lane) + ": out of order");
    nextOffset[lane] = offset + static_cast<int64_t>(n);
    reported += static_cast<int64_t>(n);
  });

  std::vector<std::thread> lanes;
  for (intptr_t l = 0; l < kLanes; ++l) {
    lanes.emplace_back([&, l] {
      BlockWriter::Lane lane;
      std::mt19937 rng(static_cast<unsigned>(l));
      std::uniform_int_distribution<size_t> size(1, BlockWriter::BlockSize);
      const int64_t base = l * kPerLane;
      {
        std::lock_guard lock(mu);
        nextOffset[l] = base;
      }
      for (int64_t at = base; at < base + kPerLane;) {
        const size_t n = std::min<size_t>(size(rng), static_cast<size_t>(base + kPerLane - at));
        BlockWriter::Block block = writer.Take(lane);
        fill(block.data(), n, at);
        writer.Submit(lane, std::move(block), n, at, reinterpret_cast<void*>(l));
        at += static_cast<int64_t>(n);
      }
      EXPECT_FALSE(writer.Drain(lane));
    });
  }
  for (auto& t : lanes) t.join();

  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_EQ(reported, kLanes * kPerLane);
  std::string want(static_cast<size_t>(kLanes * kPerLane), '\0');
  fill(want.data(), want.size(), 0);
  EXPECT_TRUE(ReadFile(path) == want);
  std::filesystem::remove_all(dir);
}

// Writes past this process's file size limit fail with EFBIG while it is in force.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_;
};

TEST(BlockWriter, AFailedWriteDropsTheLanesLaterBlocksUntilDrained) {
  const std::string dir = TempDir("blocks-fail");
  const std::string path = dir + "/file";
  auto file = TempFile::Create(path);
  ASSERT_TRUE(file.Ok());
  std::vector<std::pair<int64_t, size_t>> reported;
  BlockWriter writer(file.Value, 4, [&](void*, int64_t offset, size_t n) { reported.emplace_back(offset, n); });
  auto submit = [&](BlockWriter::Lane& lane, int64_t offset, size_t n) {
    BlockWriter::Block block = writer.Take(lane);
    fill(block.data(), n, offset);
    writer.Submit(lane, std::move(block), n, offset, nullptr);
  };
  BlockWriter::Lane failing, other;
  Error err;
  {
    FileSizeLimit limit(1 << 20);
    submit(failing, 2 << 20, 1000);   // past the limit: fails
    submit(failing, 0, 1000);         // after the hole: dropped, though it would fit
    submit(other, 512 << 10, 1000);   // another lane is not held back
    EXPECT_TRUE(writer.Failure(failing));
    err = writer.Drain(failing);
  }
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.As<FatalError>());
  EXPECT_NE(ErrMessage(err).find("write " + path), std::string::npos) << ErrMessage(err);
  EXPECT_NE(ErrMessage(err).find("File too large"), std::string::npos) << ErrMessage(err);
  EXPECT_FALSE(writer.Drain(other));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], std::make_pair(int64_t{512 << 10}, size_t{1000}));
  EXPECT_EQ(readAt(path, 0, 1000), std::string(1000, '\0')) << "a dropped block was written";

  // Drained, the lane writes again.
  submit(failing, 0, 1000);
  EXPECT_FALSE(writer.Drain(failing));
  ASSERT_EQ(reported.size(), 2u);
  std::string want(1000, '\0');
  fill(want.data(), want.size(), 0);
  EXPECT_EQ(readAt(path, 0, 1000), want);
  std::filesystem::remove_all(dir);
}

TEST(BlockWriter, ABehindWriterHoldsTheLanesBackInsteadOfGrowingThePool) {
  const std::string dir = TempDir("blocks-pool");
  auto file = TempFile::Create(dir + "/file");
  ASSERT_TRUE(file.Ok());
  std::promise<void> writing, goOn;
  auto resume = goOn.get_future().share();
  std::atomic<int> reports{0};
  // One spare block: with two lanes receiving, at most three blocks exist.
  BlockWriter writer(file.Value, 1, [&](void*, int64_t, size_t) {
    if (reports++ == 0) {
      writing.set_value();
      resume.wait();  // the writer is stuck in its first write
    }
  });
  BlockWriter::Lane first, second;
  std::thread writerThread([&] {
    writer.Submit(first, writer.Take(first), 10, 0, nullptr);
    EXPECT_FALSE(writer.Drain(first));
  });
  writing.get_future().wait();
  writer.Submit(second, writer.Take(second), 10, 100, nullptr);  // queued behind the stuck write
  writer.Submit(second, writer.Take(second), 10, 200, nullptr);
  auto third = std::async(std::launch::async, [&] { return writer.Take(second); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the pool grew";
  goOn.set_value();
  ASSERT_EQ(third.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  writer.Give(third.get());
  EXPECT_FALSE(writer.Drain(second));
  writerThread.join();
  EXPECT_EQ(reports.load(), 3);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine
