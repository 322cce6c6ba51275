// Latency helpers shared by the session benchmarks.
#include "oskavel-rt-core/benchmarks/latency.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include <sys/resource.h>

#include "oskavel-rt-core/src/channel/channel.h"

// The C library's own allocator, which the replacements below forward to.
extern "C" {
// Replaces the C allocation functions with versions that count a call and forward it to the C
// library, and builds the benchmarks' measurements on top. Each thread adds to one shard, and the
// total is summed on demand. A usage reading joins that total with the process's CPU time and
// context switches; callers take one before the measured loop, and the difference is divided by
// the iterations.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* p);
}

namespace {

// One counter per cache line, a thread keeps to one: counting costs the
// measured threads no shared line.
struct alignas(64) AllocShard {
  std::atomic<std::uint64_t> count{0};
};
// Doubles as the mark of a thread without a shard yet, since valid indexes are 0 to 63.
constexpr unsigned kAllocShards = 64;
AllocShard g_alloc_shards[kAllocShards];
// Hands out shards in turn and wraps: the 65th thread gets shard 0 again, which is why the counts
// stay atomic.
std::atomic<unsigned> g_next_alloc_shard{0};
// Constant-initialised: taking a thread's shard never allocates.
thread_local unsigned t_alloc_shard = kAllocShards;

inline void count_allocation() {
  if (t_alloc_shard == kAllocShards)
    t_alloc_shard = g_next_alloc_shard.fetch_add(1, std::memory_order_relaxed) % kAllocShards;
  g_alloc_shards[t_alloc_shard].count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  // Counted before forwarding, so a failed allocation counts as well.
  count_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  count_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  count_allocation();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  count_allocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count_allocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  // Rejected before counting. An alignment of 24 is a multiple of 8, but 24 & 23 is 16, so it is
  // no power of two.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  count_allocation();
  void* p = __libc_memalign(alignment, size);
  // On failure the caller's pointer is left untouched and errors are returned as the result.
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(std::size_t size) {
  count_allocation();
  return __libc_valloc(size);
}
void* pvalloc(std::size_t size) {
  count_allocation();
  return __libc_pvalloc(size);
}
// Replaced along with the allocating functions so that blocks return to the allocator they came
// from.
void free(void* p) {
  __libc_free(p);
}
}

namespace oskavel_rt_core::bench {

std::uint64_t heap_allocations() {
  std::uint64_t n = 0;
  // Other threads may count during the sum, so the result is no exact snapshot while they run.
  for (const AllocShard& s : g_alloc_shards) n += s.count.load(std::memory_order_relaxed);
  return n;
}

using Clock = std::chrono::steady_clock;

double percentile_us(std::vector<double>& ns, double p) {
  if (ns.empty()) return 0;
  std::sort(ns.begin(), ns.end());
  return ns[std::min(ns.size() - 1, static_cast<std::size_t>(p * ns.size()))] / 1000.0;
}

double channel_round_trip_p50_us(int samples) {
  auto [to_tx, to_rx] = channel::bounded<std::uint64_t>(16);
  auto [back_tx, back_rx] = channel::bounded<std::uint64_t>(16);
  std::thread echo([rx = std::move(to_rx), tx = std::move(back_tx)] {
    for (;;) {
      auto v = rx.recv();
      if (!v) return;
      tx.send(*v);
    }
  });
  std::vector<double> ns;
  ns.reserve(samples);
  for (int i = 0; i < samples; ++i) {
    auto t0 = Clock::now();
    // One value is under way at a time, so neither channel fills up and queueing adds nothing to
    // the sample.
    to_tx.send(i);
    back_rx.recv();
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  // Dropping the sender ends the echo thread's recv with no value; without it the join would never
  // return.
  to_tx.reset();
  echo.join();
  return percentile_us(ns, 0.5);
}

ProcessUsage ProcessUsage::now() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
  // The order must match the fields of ProcessUsage: CPU time, switches, allocations.
  return {us(u.ru_utime) + us(u.ru_stime), static_cast<double>(u.ru_nvcsw + u.ru_nivcsw),
          static_cast<double>(heap_allocations())};
}

void set_per_request_usage(benchmark::State& state, const ProcessUsage& start) {
  // Without iterations there is nothing to divide by, and no counters are set.
  if (state.iterations() == 0) return;
  ProcessUsage end = ProcessUsage::now();
  auto n = static_cast<double>(state.iterations());
  state.counters["cpu_us_per_req"] = (end.cpu_us - start.cpu_us) / n;
  state.counters["switches_per_req"] = (end.switches - start.switches) / n;
  state.counters["allocs_per_req"] = (end.allocs - start.allocs) / n;
}

}  // namespace oskavel_rt_core::bench
