#include "npu-ir-common/src/buffer/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"

namespace npu_ir_common {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(BlockPool, AReleasedBlockServesTheNextRequestOfItsSizeClassOnly) {
  const PooledBlock a = take_pooled_block(3 * kMiB);
  ASSERT_NE(a.data, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data) % 4096, 0u);
  std::memset(a.data, 0x5a, 3 * kMiB);
  give_pooled_block(a.data, 3 * kMiB);

  // A little less rounds into the same class; 5 MiB does not.
  const PooledBlock other = take_pooled_block(5 * kMiB);
  EXPECT_NE(other.data, a.data);
  EXPECT_TRUE(other.fresh);
  const PooledBlock again = take_pooled_block(3 * kMiB - 80 * 1024);
  EXPECT_EQ(again.data, a.data);
  EXPECT_FALSE(again.fresh);
  give_pooled_block(other.data, 5 * kMiB);
  give_pooled_block(again.data, 3 * kMiB - 80 * 1024);
}

TEST(BlockPool, KeepsAtMostItsByteBoundUnmappingTheOldestFirst) {
  // Mapped but never written: nothing here becomes resident.
  const std::uint64_t big = kPoolMaxBytes / 2 + kMiB;
  const PooledBlock first = take_pooled_block(big);
  const PooledBlock second = take_pooled_block(big + 64 * kMiB);
  ASSERT_NE(first.data, nullptr);
  ASSERT_NE(second.data, nullptr);
  give_pooled_block(first.data, big);
  // Both would exceed the bound: the older one goes.
  give_pooled_block(second.data, big + 64 * kMiB);
  const PooledBlock again = take_pooled_block(big);
  EXPECT_TRUE(again.fresh);
  const PooledBlock kept = take_pooled_block(big + 64 * kMiB);
  EXPECT_EQ(kept.data, second.data);
  EXPECT_FALSE(kept.fresh);
  give_pooled_block(again.data, big);
  give_pooled_block(kept.data, big + 64 * kMiB);

  // Larger than the whole bound: never kept.
  const PooledBlock huge = take_pooled_block(kPoolMaxBytes + kMiB);
  ASSERT_NE(huge.data, nullptr);
  give_pooled_block(huge.data, kPoolMaxBytes + kMiB);
  const PooledBlock huge_again = take_pooled_block(kPoolMaxBytes + kMiB);
  EXPECT_TRUE(huge_again.fresh);
  give_pooled_block(huge_again.data, kPoolMaxBytes + kMiB);
}

// Reused storage holds the bytes of its last holder: the zeroing allocations
// must clear them.
TEST(BlockPool, ZeroedBuffersAreZeroOnReusedBlocks) {
  const std::uint64_t len = 2 * kMiB + 100;
  const std::byte* first = nullptr;
  {
    Buffer b = Buffer::alloc_for_overwrite(len).value();
    first = b.data();
    std::memset(b.as_mut_slice().data(), 0xff, len);
  }
  Buffer zeroed = Buffer::alloc(len).value();
  EXPECT_EQ(zeroed.data(), first);
  const auto bytes = zeroed.as_slice();
  EXPECT_TRUE(
      std::all_of(bytes.begin(), bytes.end(), [](std::byte x) { return x == std::byte{0}; }));
}

TEST(BlockPool, ThreadsTakingAndReturningBlocksGetEachTheirOwn) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        const std::uint64_t len = (1 + (i + t) % 3) * kPooledBlockMin;
        Buffer b = Buffer::alloc_for_overwrite(len).value();
        std::memset(b.as_mut_slice().data(), t, len);
        const auto bytes = b.as_slice();
        if (!std::all_of(bytes.begin(), bytes.end(),
                         [t](std::byte x) { return x == static_cast<std::byte>(t); }))
          ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace npu_ir_common
