// Large exact copies (copy_exact, and an arena's: carved up to 4 KiB, by
// copy_exact above) from a source that lies `behind` bytes before where the
// copy's storage was first put, modulo 4 KiB. The C library copies 2 KiB
// or more with its string-move path, which ran many times slower here
// where the destination lies 1 to 31 bytes past the source modulo 4 KiB
// (`BM_CopyAtDistance`, beside copy_at_any_distance, which is not): 16
// bytes behind is such a source, 64 is not.
// `trapped` is the share of copies that met such a distance; the storage
// should be placed so that none does. One copy at a time, released before
// the next, as a sub-model's outputs are.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/buffer/exact_arena.h"
#include "npu-ir-common/src/buffer/exact_copy.h"

namespace {

using npu_ir_common::Buffer;
using npu_ir_common::ExactCopyArena;

constexpr std::uintptr_t kPage = 4096;

std::uintptr_t address(const std::byte* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

long faults_so_far() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Arg 0: the copy's bytes; arg 1: made by an arena (1) or copy_exact (0);
// arg 2: the source's distance behind the copy's first storage.
void BM_ExactCopyBehind(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool by_arena = state.range(1) != 0;
  const auto behind = static_cast<std::uintptr_t>(state.range(2));
  const auto copy = [&](std::span<const std::byte> bytes) {
    ExactCopyArena arena;
    return by_arena ? arena.copy(bytes) : npu_ir_common::copy_exact(bytes);
  };
  // Where a copy from bytes on a page goes, and a block above it that stays
  // while the copies run: their memory, released at the heap's top, would
  // go back to the system after each copy and be faulted in again by the
  // next, which is not the copy's cost. Blocks are taken until one lies
  // above it (the first may fill holes below).
  Buffer on_page = *Buffer::alloc(size);
  std::uintptr_t first = 0;
  std::array<void*, 64> fence{};
  {
    const Buffer probe = copy(on_page.as_slice());
    first = address(probe.data());
    for (void*& block : fence) {
      block = ::operator new(4096);
      if (reinterpret_cast<std::uintptr_t>(block) > first) break;
    }
  }
  Buffer sources = *Buffer::alloc(size + 2 * kPage);
  const std::size_t offset = (first - behind - address(sources.data())) % kPage;
  const std::span<const std::byte> source(sources.data() + offset, size);
  std::uint64_t made = 0;
  std::uint64_t trapped = 0;
  const long faults = faults_so_far();
  for (auto _ : state) {
    const Buffer c = copy(source);
    const std::uintptr_t distance = (address(c.data()) - address(source.data())) % kPage;
    trapped += distance >= 1 && distance < 32;
    ++made;
    benchmark::DoNotOptimize(c);
  }
  for (void* block : fence) ::operator delete(block);
  const auto count = static_cast<double>(made);
  state.counters["trapped"] = static_cast<double>(trapped) / count;
  state.counters["faults"] = static_cast<double>(faults_so_far() - faults) / count;
}
BENCHMARK(BM_ExactCopyBehind)
    ->ArgNames({"bytes", "arena", "behind"})
    ->ArgsProduct({{4096}, {0, 1}, {16, 64}})
    ->ArgsProduct({{16384, 65536}, {0}, {16, 64}});

// 16 KiB copied into storage `distance` bytes past its source modulo 4 KiB
// (the source on a page), by the C library's copy (arg 1: 0) or by
// copy_at_any_distance (1), which should be as fast at every distance.
void BM_CopyAtDistance(benchmark::State& state) {
  constexpr std::size_t kBytes = 16384;
  const auto distance = static_cast<std::size_t>(state.range(0));
  const bool any_distance = state.range(1) != 0;
  Buffer source = *Buffer::alloc(kBytes);
  Buffer target = *Buffer::alloc_for_overwrite(kBytes + kPage);
  std::byte* at = target.as_mut_slice().data() + distance;
  for (auto _ : state) {
    if (any_distance) {
      npu_ir_common::copy_at_any_distance(at, source.data(), kBytes);
    } else {
      std::memcpy(at, source.data(), kBytes);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyAtDistance)
    ->ArgNames({"distance", "any_distance"})
    ->ArgsProduct({{0, 8, 16, 31, 32, 64}, {0, 1}});

}  // namespace
