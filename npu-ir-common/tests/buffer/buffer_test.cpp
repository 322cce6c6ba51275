#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/buffer/exact_arena.h"
#include "npu-ir-common/src/buffer/exact_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "npu-ir-common/tests/stop_text.h"

namespace npu_ir_common {
namespace {

using testing::stop_text;

std::vector<std::uint8_t> bytes_of(const Buffer& b) {
  std::vector<std::uint8_t> out;
  for (std::byte x : b.as_slice()) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

TEST(Buffer, AllocIsZeroFilledAndAligned) {
  Buffer b = Buffer::alloc(100).value();
  EXPECT_EQ(b.len(), 100u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % kBufferAlignment, 0u);
  EXPECT_EQ(bytes_of(b), std::vector<std::uint8_t>(100, 0));

  Buffer empty = Buffer::alloc(0).value();
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_TRUE(empty.as_slice().empty());
}

TEST(Buffer, AllocRefusesSizesAboveTheLimit) {
  auto r = Buffer::alloc(kMaxBufferSize + 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cannot allocate a buffer of 9223372036854771713 bytes");
}

TEST(Buffer, CloneSharesUntilWrittenThenCopiesTheWholeStorage) {
  std::vector<std::uint8_t> v{1, 2, 3, 4};
  Buffer a = Buffer::from_vec(v);
  Buffer b = a;
  EXPECT_TRUE(a.shares_storage_with(b));
  EXPECT_EQ(a.holder_count(), 2u);
  EXPECT_FALSE(a.is_unique());

  auto w = b.as_mut_slice();
  w[0] = std::byte{9};
  EXPECT_FALSE(a.shares_storage_with(b));
  EXPECT_EQ(bytes_of(a), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(bytes_of(b), (std::vector<std::uint8_t>{9, 2, 3, 4}));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % kBufferAlignment, 0u);
  EXPECT_TRUE(a.is_unique());
  EXPECT_TRUE(b.is_unique());
}

TEST(Buffer, MakeMutOnTheOnlyHolderKeepsTheStorage) {
  Buffer a = Buffer::alloc(16).value();
  const std::byte* before = a.data();
  a.make_mut();
  EXPECT_EQ(a.data(), before);
  {
    Buffer b = a;
    EXPECT_FALSE(a.is_unique());
  }
  a.make_mut();
  EXPECT_EQ(a.data(), before);
}

// Storage marked constant is never written in place, by any holder (the
// mark is the storage's), even by its only one: a write goes to a copy of
// its own, which is not constant.
TEST(Buffer, ConstantStorageIsNeverWrittenInPlace) {
  Buffer a = Buffer::from_vec(std::vector<std::uint8_t>{1, 2, 3, 4});
  EXPECT_FALSE(a.is_constant());
  const std::byte* before = a.data();
  {
    const Buffer b = a;
    b.mark_constant();
  }
  ASSERT_TRUE(a.is_unique());
  EXPECT_TRUE(a.is_constant());
  a.make_mut();
  EXPECT_NE(a.data(), before);
  EXPECT_FALSE(a.is_constant());
  a.as_mut_slice()[0] = std::byte{9};
  EXPECT_EQ(bytes_of(a), (std::vector<std::uint8_t>{9, 2, 3, 4}));

  Buffer empty;
  empty.mark_constant();
  EXPECT_FALSE(empty.is_constant());
}

// A constant keeps what is derived from it per key, made once, until its
// storage goes; other storage keeps nothing.
TEST(Buffer, ConstantsKeepWhatIsDerivedFromThem) {
  int made = 0;
  const auto make = [&](int value) {
    return [&made, value]() -> std::shared_ptr<const void> {
      ++made;
      return std::make_shared<const int>(value);
    };
  };
  const std::int64_t first[] = {1, 2}, second[] = {1, 3};
  Buffer plain = Buffer::from_vec(std::vector<std::uint8_t>{1, 2, 3, 4});
  EXPECT_EQ(plain.derived(first, make(5)), nullptr);
  EXPECT_EQ(made, 0);
  EXPECT_FALSE(plain.is_constant());

  Buffer a = Buffer::from_vec(std::vector<std::uint8_t>{1, 2, 3, 4});
  a.mark_constant();
  EXPECT_TRUE(a.is_constant());
  std::weak_ptr<const void> held;
  {
    const auto kept = a.derived(first, make(5));
    Buffer b = a;
    EXPECT_TRUE(b.is_constant());
    EXPECT_EQ(b.derived(first, make(6)), kept);
    EXPECT_EQ(*std::static_pointer_cast<const int>(kept), 5);
    EXPECT_EQ(*std::static_pointer_cast<const int>(b.derived(second, make(7))), 7);
    EXPECT_EQ(made, 2);
    held = kept;
  }
  EXPECT_FALSE(held.expired());  // kept with the storage
  // Its last holder writes into a copy of its own, which is no constant;
  // the constant's storage goes, and what it kept with it.
  const std::byte* before = a.data();
  a.as_mut_slice()[0] = std::byte{9};
  EXPECT_NE(a.data(), before);
  EXPECT_TRUE(held.expired());
  EXPECT_FALSE(a.is_constant());
  EXPECT_EQ(bytes_of(a), (std::vector<std::uint8_t>{9, 2, 3, 4}));
  EXPECT_EQ(a.derived(first, make(8)), nullptr);
  EXPECT_EQ(made, 2);
}

TEST(Buffer, CopyOnWriteKeepsBytesBeyondTheBytesInUse) {
  Buffer full = Buffer::from_vec(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6});
  RawBuffer raw = RawBuffer::copy_from(full.as_slice()).value();
  Buffer part = Buffer::from_raw(std::move(raw), 2);
  Buffer other = part;
  part.make_mut();
  EXPECT_EQ(part.len(), 2u);
  EXPECT_EQ(part.storage_len(), 6u);
  EXPECT_EQ(static_cast<int>(part.data()[5]), 6);
}

TEST(Buffer, AdoptsVectorsWithoutCopying) {
  std::vector<std::int32_t> v{1, 2, 3};
  v.reserve(8);
  const auto* p = v.data();
  Buffer b = Buffer::from_vec(std::move(v));
  EXPECT_EQ(b.len(), 12u);
  EXPECT_EQ(reinterpret_cast<const std::int32_t*>(b.data()), p);
  auto typed = b.as_typed_slice<std::int32_t>();
  ASSERT_EQ(typed.size(), 3u);
  EXPECT_EQ(typed[2], 3);
}

// Exact copies of a few bytes, of every small size and a large one: their
// own storage of their size, 16-byte aligned, written in place while
// unshared and copied on write once shared.
TEST(Buffer, ExactCopiesHoldTheirBytesInStorageOfTheirSize) {
  for (std::size_t n : {1u, 2u, 7u, 15u, 16u, 17u, 96u, 5000u}) {
    std::vector<std::uint8_t> source(n);
    for (std::size_t i = 0; i < n; ++i) source[i] = static_cast<std::uint8_t>(i * 7 + 1);
    Buffer a = copy_exact(std::as_bytes(std::span(source)));
    std::fill(source.begin(), source.end(), std::uint8_t{0});  // the copy is its own
    ASSERT_EQ(a.len(), n);
    EXPECT_EQ(a.storage_len(), n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 16, 0u) << n;
    EXPECT_TRUE(a.is_unique());
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(bytes_of(a)[i], static_cast<std::uint8_t>(i * 7 + 1)) << n << " " << i;

    const std::byte* before = a.data();
    a.as_mut_slice()[0] = std::byte{0xee};
    EXPECT_EQ(a.data(), before) << "the only holder writes in place";

    Buffer b = a;
    b.as_mut_slice()[n - 1] = std::byte{0xdd};
    EXPECT_FALSE(a.shares_storage_with(b));
    EXPECT_EQ(bytes_of(a)[0], 0xee);
    EXPECT_EQ(bytes_of(a)[n - 1], n == 1 ? 0xee : static_cast<std::uint8_t>((n - 1) * 7 + 1));
    EXPECT_EQ(bytes_of(b)[n - 1], 0xdd);
  }
  EXPECT_TRUE(copy_exact({}).is_empty());
}

// Releases the kept buffers on four threads at once, each checking that the
// bytes of the buffers it releases are all the first one's: a chunk freed
// early or twice shows as changed bytes (and under the memory checkers).
bool release_on_four_threads(std::vector<Buffer>& kept) {
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      bool all = true;
      for (std::size_t k = t; k < kept.size(); k += 4) {
        if (kept[k].is_empty()) continue;
        const auto first = kept[k].as_slice()[0];
        for (std::byte x : kept[k].as_slice()) all &= x == first;
        kept[k] = Buffer();
      }
      ok[t] = all;
    });
  }
  for (auto& th : threads) th.join();
  return std::ranges::all_of(ok, [](int v) { return v != 0; });
}

// An arena's copies are exact copies (their size, 16-byte aligned, their own
// storage for writes and copy-on-write), however their sizes pack into its
// chunks: neighbours in a chunk never share a byte.
TEST(ExactCopyArena, CopiesAreExactCopiesSideBySide) {
  const std::size_t sizes[] = {1, 2, 7, 15, 16, 17, 96, 1000, 4095, 4096, 4097, 5000};
  ExactCopyArena arena;
  std::vector<Buffer> copies;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t n : sizes) {
      std::vector<std::uint8_t> source(n);
      for (std::size_t i = 0; i < n; ++i) source[i] = static_cast<std::uint8_t>(i * 7 + n);
      copies.push_back(arena.copy(std::as_bytes(std::span(source))));
      std::fill(source.begin(), source.end(), std::uint8_t{0});  // the copy is its own
    }
  }
  for (std::size_t k = 0; k < copies.size(); ++k) {
    Buffer& a = copies[k];
    const std::size_t n = sizes[k % std::size(sizes)];
    SCOPED_TRACE(n);
    ASSERT_EQ(a.len(), n);
    EXPECT_EQ(a.storage_len(), n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 16, 0u);
    EXPECT_TRUE(a.is_unique());
    const auto bytes = bytes_of(a);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i * 7 + n));
    // Every byte written, in place, then checked after all are written.
    const std::byte* before = a.data();
    for (auto& x : a.as_mut_slice()) x = std::byte(static_cast<std::uint8_t>(k));
    EXPECT_EQ(a.data(), before) << "the only holder writes in place";
  }
  for (std::size_t k = 0; k < copies.size(); ++k) {
    EXPECT_EQ(bytes_of(copies[k]),
              std::vector<std::uint8_t>(copies[k].len(), static_cast<std::uint8_t>(k)))
        << "copy " << k;
  }
  Buffer shared = copies[6];
  shared.as_mut_slice()[0] = std::byte{0xdd};
  EXPECT_FALSE(shared.shares_storage_with(copies[6]));
  EXPECT_EQ(bytes_of(copies[6])[0], 6);
  EXPECT_TRUE(arena.copy({}).is_empty());
}

// Copies outlive their arena and each other in any order, chunk by chunk:
// released while the arena still carves (from its current chunk and from
// older ones), after it is gone, and on other threads at once. A chunk freed
// early, or twice, shows under the memory checkers and as changed bytes.
TEST(ExactCopyArena, CopiesOutliveTheArenaAndEachOther) {
  for (int round = 0; round < 20; ++round) {
    std::vector<Buffer> kept;
    std::vector<std::uint8_t> source(96);
    {
      ExactCopyArena arena;
      for (std::size_t k = 0; k < 2000; ++k) {
        std::fill(source.begin(), source.end(), static_cast<std::uint8_t>(k));
        Buffer copy = arena.copy(std::as_bytes(std::span(source)));
        // Every third copy let go at once, the others kept, some by two
        // holders that different threads release below.
        if (k % 3 == 0) continue;
        if (k % 3 == 1) kept.push_back(copy);
        kept.push_back(std::move(copy));
      }
      for (std::size_t k = 0; k < kept.size(); k += 4) kept[k] = Buffer();
    }
    EXPECT_TRUE(release_on_four_threads(kept));
  }
}

// Vectors whose storage an arena carved are adopted where they lie: the
// buffer's bytes are the vector's, of its length, held alone and written in
// place. Storage no buffer adopts (a dropped vector, a grown vector's first
// storage, an empty vector's reserve) goes back, and adopted storage outlives
// the arena and the other buffers, released on four threads at once: a
// chunk freed early, twice or never shows under the memory checkers and as
// changed bytes.
TEST(ExactCopyArena, CarvedVectorsAreAdoptedWhereTheyLie) {
  using Carved = std::vector<std::uint8_t, CarvedAllocator<std::uint8_t>>;
  const std::size_t sizes[] = {1, 15, 16, 96, 2047, 2048, 4096, 4097, 70000};
  for (int round = 0; round < 10; ++round) {
    std::vector<Buffer> kept;
    {
      ExactCopyArena arena;
      Carved reserved(CarvedAllocator<std::uint8_t>{arena});
      reserved.reserve(64);
      EXPECT_TRUE(Buffer::from_vec(std::move(reserved)).is_empty());
      for (std::size_t k = 0; k < 600; ++k) {
        const std::size_t n = sizes[k % std::size(sizes)];
        const auto value = static_cast<std::uint8_t>(k);
        Carved v(n, value, CarvedAllocator<std::uint8_t>(arena, k % 64));
        if (k % 5 == 0) continue;
        if (k % 5 == 1) v.push_back(value);
        const std::uint8_t* at = v.data();
        const std::size_t len = v.size();
        Buffer b = Buffer::from_vec(std::move(v));
        ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(b.data()), at) << n;
        ASSERT_EQ(b.len(), len);
        ASSERT_EQ(b.storage_len(), len);
        ASSERT_TRUE(b.is_unique());
        b.as_mut_slice()[0] = std::byte{value};
        ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(b.data()), at) << "written in place";
        if (k % 5 == 2) kept.push_back(b);
        kept.push_back(std::move(b));
      }
      for (std::size_t k = 0; k < kept.size(); k += 4) kept[k] = Buffer();
    }
    EXPECT_TRUE(release_on_four_threads(kept));
  }
}

// Copies of 2 KiB and more, made by copy_exact, by an arena and as storage
// filled in place, from sources at every kind of place in a line: each
// starts at its source's 16-byte place in a line (on a line's start when
// filled in place), so that it never lies 1 to 31 bytes past its source
// modulo 4 KiB; smaller ones stay 16-byte aligned. All are held at once
// and every byte is written and read back, so storage placed over its
// record or a neighbour shows as changed bytes, and each is freed from the
// start of its allocation (a wrong one fails under the memory checkers or
// in the C library's free).
TEST(ExactCopy, LargeCopiesArePlacedAfterTheirSource) {
  const std::size_t sizes[] = {2047, 2048, 2049, 4095, 4096, 4097, 16389, 65536};
  const std::size_t offsets[] = {0, 1, 15, 16, 17, 33, 48, 63};
  std::vector<std::uint8_t> sources(65536 + 4096 + 128);
  // 64-byte aligned, as each offset below is taken from.
  const std::size_t base = (64 - reinterpret_cast<std::uintptr_t>(sources.data()) % 64) % 64;
  // `seed`: its bytes' pattern; `place`: where in a line it should start.
  struct Made {
    Buffer copy;
    std::size_t size, seed, place;
    const char* how;
  };
  std::vector<Made> made;
  ExactCopyArena arena;
  for (std::size_t round = 0; round < 2; ++round) {
    for (std::size_t n : sizes) {
      for (std::size_t offset : offsets) {
        // Round 2 takes its sources 4 KiB less 8 further on: other
        // distances to the storage the allocator hands out.
        const std::size_t seed = offset + round;
        const std::span<std::uint8_t> source(sources.data() + base + offset + round * 4088, n);
        for (std::size_t i = 0; i < n; ++i) source[i] = static_cast<std::uint8_t>(i * 31 + seed);
        const std::size_t place = reinterpret_cast<std::uintptr_t>(source.data()) % 64 / 16 * 16;
        made.push_back({copy_exact(std::as_bytes(source)), n, seed, place, "copy_exact"});
        made.push_back({arena.copy(std::as_bytes(source)), n, seed, place, "arena"});
        made.push_back({Buffer::from_vec(std::vector<std::uint8_t, CarvedAllocator<std::uint8_t>>(
                            source.begin(), source.end(),
                            CarvedAllocator<std::uint8_t>(
                                arena, reinterpret_cast<std::uintptr_t>(source.data()) % 64))),
                        n, seed, place, "adopted"});
        Buffer filled = Buffer::exact_for_overwrite(n);
        std::memcpy(filled.as_mut_slice().data(), source.data(), n);
        made.push_back({std::move(filled), n, seed, 0, "filled"});
        for (std::size_t k = made.size() - 4; k < made.size(); ++k) {
          const Made& m = made[k];
          SCOPED_TRACE(::testing::Message() << m.how << " " << n << " bytes from " << offset);
          ASSERT_EQ(m.copy.len(), n);
          EXPECT_EQ(m.copy.storage_len(), n);
          EXPECT_TRUE(m.copy.is_unique());
          const auto placed = reinterpret_cast<std::uintptr_t>(m.copy.data());
          if (n < kExactPlacedMin) {
            EXPECT_EQ(placed % 16, 0u);
            continue;
          }
          EXPECT_EQ(placed % 64, m.place);
          const std::uintptr_t distance =
              (placed - reinterpret_cast<std::uintptr_t>(source.data())) % 4096;
          if (m.how[0] != 'f') {
            EXPECT_FALSE(distance >= 1 && distance < 32) << distance;
          }
        }
      }
    }
  }
  for (const Made& m : made) {
    SCOPED_TRACE(::testing::Message() << m.how << " " << m.size << " bytes, seed " << m.seed);
    const auto bytes = bytes_of(m.copy);
    for (std::size_t i = 0; i < m.size; ++i)
      ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i * 31 + m.seed)) << i;
  }
  for (std::size_t k = 0; k < made.size(); ++k) {
    const std::byte* before = made[k].copy.data();
    for (auto& x : made[k].copy.as_mut_slice()) x = std::byte(static_cast<std::uint8_t>(k));
    EXPECT_EQ(made[k].copy.data(), before) << "the only holder writes in place";
  }
  for (std::size_t k = 0; k < made.size(); ++k) {
    EXPECT_EQ(bytes_of(made[k].copy),
              std::vector<std::uint8_t>(made[k].size, static_cast<std::uint8_t>(k)))
        << made[k].how << " " << made[k].size;
  }
  // Shared, then written: copied on write. The holders let go from the
  // last made to the first, the arena's before the arena.
  Buffer shared = made[7].copy;
  shared.as_mut_slice()[0] = std::byte{0xdd};
  EXPECT_FALSE(shared.shares_storage_with(made[7].copy));
  EXPECT_EQ(bytes_of(made[7].copy)[0], 7);
  while (!made.empty()) made.pop_back();
}

// Copies to a page-aligned destination from sources at every distance that
// takes the pieces (and the ones around them), of sizes around the pieces'
// and the threshold: every byte arrives, none past the end is written.
TEST(ExactCopy, CopiesAtAnyDistanceArriveWhole) {
  const std::size_t sizes[] = {1, 255, 2047, 2048, 2049, 2303, 4096, 4097, 16389, 65536};
  const std::size_t distances[] = {0, 1, 8, 16, 31, 32, 64, 4095};
  Buffer target = *Buffer::alloc_for_overwrite(65536 + 64);
  Buffer sources = *Buffer::alloc_for_overwrite(65536 + 2 * 4096);
  std::byte* dst = target.as_mut_slice().data();
  for (std::size_t n : sizes) {
    for (std::size_t distance : distances) {
      SCOPED_TRACE(::testing::Message() << n << " bytes at distance " << distance);
      // The destination `distance` bytes past the source modulo 4 KiB.
      std::byte* src = sources.as_mut_slice().data() + (4096 - distance) % 4096;
      ASSERT_EQ(
          (reinterpret_cast<std::uintptr_t>(dst) - reinterpret_cast<std::uintptr_t>(src)) % 4096,
          distance);
      for (std::size_t i = 0; i < n; ++i)
        src[i] = std::byte(static_cast<std::uint8_t>(i * 131 + n + distance));
      std::memset(dst, 0xee, n + 64);
      npu_ir_common::copy_at_any_distance(dst, src, n);
      ASSERT_EQ(std::memcmp(dst, src, n), 0);
      for (std::size_t i = n; i < n + 64; ++i) ASSERT_EQ(dst[i], std::byte{0xee}) << i;
    }
  }
}

TEST(Buffer, ForeignMemoryIsHeldByItsOwner) {
  auto memory = std::make_shared<std::vector<std::uint8_t>>(8, 7);
  std::weak_ptr<std::vector<std::uint8_t>> watch = memory;
  {
    Buffer b = Buffer::wrap(reinterpret_cast<std::byte*>(memory->data()), 8, memory);
    memory.reset();
    EXPECT_FALSE(watch.expired());
    Buffer c = b;
    b.clear();
    EXPECT_EQ(b.len(), 0u);
    EXPECT_EQ(bytes_of(c), std::vector<std::uint8_t>(8, 7));
  }
  EXPECT_TRUE(watch.expired());
}

TEST(Buffer, TypedSlicesCheckTheElementWidth) {
  Buffer b = Buffer::from_vec(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(stop_text([&] { (void)b.as_typed_slice<std::uint16_t>(); }),
            "assertion failed: `(left == right)`\n  left: `1`,\n right: `0`");
  Buffer f = Buffer::from_slice<float>(std::vector<float>{1.5f, 2.5f});
  EXPECT_EQ(f.len(), 8u);
  f.as_typed_mut_slice<float>()[1] = 4.0f;
  EXPECT_EQ(f.as_typed_slice<float>()[1], 4.0f);
}

TEST(Buffer, PacksAndUnpacksFourBitValues) {
  std::vector<std::int8_t> values{1, -1, 7};
  Buffer b = Buffer::from_iter(values);
  EXPECT_EQ(bytes_of(b), (std::vector<std::uint8_t>{0xF1, 0x07}));
  EXPECT_EQ(b.unpack_int4(), (std::vector<std::int8_t>{1, -1, 7, 0}));

  EXPECT_EQ(bytes_of(Buffer::from_iter(3, -8).value()), (std::vector<std::uint8_t>{0x88, 0x08}));
  EXPECT_EQ(bytes_of(Buffer::from_iter(4, 2).value()), (std::vector<std::uint8_t>{0x22, 0x22}));
  EXPECT_EQ(bytes_of(Buffer::from_iter(5, -3).value()),
            (std::vector<std::uint8_t>{0xDD, 0xDD, 0x0D}));
  EXPECT_TRUE(Buffer::from_iter(0, 5).value().is_empty());
  EXPECT_EQ(Buffer::from_iter(~std::uint64_t{0}, 1).error().message(),
            "cannot allocate a buffer of 9223372036854775808 bytes");
  EXPECT_TRUE(Buffer::from_iter({}).is_empty());
}

TEST(Buffer, DebugTextWritesRunsOfTwenty) {
  std::vector<std::uint8_t> v(45);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i);
  const std::string text = Buffer::from_vec(v).debug_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_TRUE(text.starts_with("[0, 1, 2, 3,"));
  EXPECT_TRUE(text.ends_with("[40, 41, 42, 43, 44]\n"));
  EXPECT_EQ(Buffer().debug_text(), "");
}

// Writers on several threads, each starting from a clone of one shared
// buffer: every writer must get storage of its own and the original bytes
// must stay intact, whatever order the clones are dropped in.
TEST(Buffer, CopyOnWriteIsExclusiveAcrossThreads) {
  Buffer original = Buffer::from_vec(std::vector<std::uint8_t>(4096, 1));
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t, clone = Buffer(original)]() mutable {
        Buffer mine = clone;  // two holders on this thread
        clone = Buffer();     // drop one: make_mut still sees others
        auto bytes = mine.as_mut_slice();
        for (auto& x : bytes) x = std::byte(static_cast<std::uint8_t>(t + 2));
        bool all = true;
        for (std::byte x : mine.as_slice()) all &= x == std::byte(static_cast<std::uint8_t>(t + 2));
        ok[static_cast<std::size_t>(t)] = all;
      });
    }
    for (auto& th : threads) th.join();
    for (int v : ok) EXPECT_TRUE(v);
    EXPECT_TRUE(original.is_unique());
    EXPECT_EQ(bytes_of(original), std::vector<std::uint8_t>(4096, 1));
  }
}

// The same with the original dropped: the last clones may write in place,
// and each must still see only its own bytes and the original's bytes as
// they were before its write.
TEST(Buffer, LastHoldersWriteInPlaceWithoutSeeingOtherWriters) {
  for (int round = 0; round < 50; ++round) {
    Buffer original = Buffer::from_vec(std::vector<std::uint8_t>(1024, 1));
    std::vector<Buffer> clones(4, original);
    original = Buffer();
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        Buffer& mine = clones[static_cast<std::size_t>(t)];
        bool saw_original = true;
        for (std::byte x : mine.as_slice()) saw_original &= x == std::byte{1};
        auto bytes = mine.as_mut_slice();
        for (auto& x : bytes) x = std::byte(static_cast<std::uint8_t>(t + 2));
        bool all = true;
        for (std::byte x : mine.as_slice()) all &= x == std::byte(static_cast<std::uint8_t>(t + 2));
        ok[static_cast<std::size_t>(t)] = saw_original && all;
        mine = Buffer();
      });
    }
    for (auto& th : threads) th.join();
    for (int v : ok) EXPECT_TRUE(v);
  }
}

}  // namespace
}  // namespace npu_ir_common
