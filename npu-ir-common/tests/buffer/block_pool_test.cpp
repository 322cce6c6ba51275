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

// The pool is the process's: a test that counts on fresh mappings starts by
// releasing what earlier tests (or an earlier round of a repeated run) left.
TEST(BlockPool, AReleasedBlockServesTheNextRequestOfItsSizeClassOnly) {
  release_kept_blocks();
  const PooledBlock a = take_pooled_block(3 * kMiB);
  ASSERT_NE(a.data, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data) % 4096, 0u);
  std::memset(a.data, 0x5a, 3 * kMiB);
  give_pooled_block(a.data, 3 * kMiB);

  // A little less rounds into the same class; 5 MiB does not.
  const PooledBlock other = take_pooled_block(5 * kMiB);
  EXPECT_NE(other.data, a.data);
  EXPECT_TRUE(other.zeroed);
  const PooledBlock again = take_pooled_block(3 * kMiB - 80 * 1024);
  EXPECT_EQ(again.data, a.data);
  EXPECT_FALSE(again.zeroed);
  give_pooled_block(other.data, 5 * kMiB);
  give_pooled_block(again.data, 3 * kMiB - 80 * 1024);
}

TEST(BlockPool, KeepsAtMostItsByteBoundUnmappingTheOldestFirst) {
  release_kept_blocks();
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
  EXPECT_TRUE(again.zeroed);
  const PooledBlock kept = take_pooled_block(big + 64 * kMiB);
  EXPECT_EQ(kept.data, second.data);
  EXPECT_FALSE(kept.zeroed);
  give_pooled_block(again.data, big);
  give_pooled_block(kept.data, big + 64 * kMiB);

  // Larger than the whole bound: never kept.
  const PooledBlock huge = take_pooled_block(kPoolMaxBytes + kMiB);
  ASSERT_NE(huge.data, nullptr);
  give_pooled_block(huge.data, kPoolMaxBytes + kMiB);
  const PooledBlock huge_again = take_pooled_block(kPoolMaxBytes + kMiB);
  EXPECT_TRUE(huge_again.zeroed);
  give_pooled_block(huge_again.data, kPoolMaxBytes + kMiB);
}

// Heap blocks (below the mapped sizes) are kept by page count within three
// bounds: single pages, blocks of each larger count, and the bytes of the
// larger ones together. What goes beyond is freed; the kept ones come back
// newest first, each to a request of its own count only.
TEST(BlockPool, HeapBlocksAreKeptWithinTheirBounds) {
  constexpr std::uint64_t kPage = 4096;
  struct Given {
    std::uint64_t len;
    int count;
  };
  struct Case {
    const char* what;
    std::vector<Given> given;
    std::uint64_t kept_blocks;
    std::uint64_t kept_bytes;
    std::size_t next;  // the block the next request of the first size gets
  };
  const std::vector<Case> cases = {
      {"single pages", {{kPage, 70}}, 64, 64 * kPage, 63},
      {"one byte takes a page", {{1, 3}, {kPage - 1, 2}}, 5, 5 * kPage, 4},
      {"three pages", {{2 * kPage + 1, 10}}, 8, 8 * 3 * kPage, 7},
      {"largest heap size", {{kMappedBlockMin - 1, 9}}, 8, 8 * 16 * kPage, 7},
      // 8 blocks of 16 (the largest heap size), 15, 14 and 13 pages are
      // 1856 KiB: four of 12 pages fill the 2 MiB; single pages do not
      // count towards it.
      {"bytes of larger blocks",
       {{kMappedBlockMin - 1, 8},
        {15 * kPage, 8},
        {14 * kPage, 8},
        {13 * kPage, 8},
        {12 * kPage, 8},
        {kPage, 10}},
       8 * 4 + 4 + 10,
       (2u << 20) + 10 * kPage,
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    release_kept_blocks();
    ASSERT_EQ(pool_holding().heap_blocks, 0u);
    // All taken at once, so each is a block of its own.
    std::vector<std::pair<void*, std::uint64_t>> blocks;
    for (const Given& g : c.given)
      for (int i = 0; i < g.count; ++i) {
        const PooledBlock b = take_pooled_block(g.len);
        ASSERT_NE(b.data, nullptr);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b.data) % kPage, 0u);
        std::memset(b.data, 0x5a, (g.len + kPage - 1) / kPage * kPage);
        blocks.emplace_back(b.data, g.len);
      }
    for (const auto& [data, len] : blocks) give_pooled_block(data, len);
    const PoolHolding held = pool_holding();
    EXPECT_EQ(held.heap_blocks, c.kept_blocks);
    EXPECT_EQ(held.heap_bytes, c.kept_bytes);

    // The newest block kept of the first size's count serves the next
    // request of that count (the first ones given of a count are kept, not
    // the last ones).
    const Given& first = c.given.front();
    const PooledBlock again = take_pooled_block(first.len);
    EXPECT_EQ(again.data, blocks[c.next].first);
    EXPECT_FALSE(again.zeroed);
    EXPECT_EQ(pool_holding().heap_blocks, c.kept_blocks - 1);
    give_pooled_block(again.data, first.len);
  }
  // Releasing gives back mapped blocks too: the next one is a new mapping.
  const PooledBlock mapped = take_pooled_block(3 * kMiB);
  ASSERT_NE(mapped.data, nullptr);
  give_pooled_block(mapped.data, 3 * kMiB);
  EXPECT_GE(pool_holding().mapped_blocks, 1u);
  release_kept_blocks();
  const PoolHolding none = pool_holding();
  EXPECT_EQ(none.heap_blocks + none.heap_bytes + none.mapped_blocks + none.mapped_bytes, 0u);
  const PooledBlock remapped = take_pooled_block(3 * kMiB);
  EXPECT_TRUE(remapped.zeroed);
  give_pooled_block(remapped.data, 3 * kMiB);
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
        const std::uint64_t len = (1 + (i + t) % 3) * kMappedBlockMin;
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
