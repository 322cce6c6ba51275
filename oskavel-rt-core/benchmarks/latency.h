// Latency helpers shared by the session benchmarks: percentiles of samples,
// and the p50 of one cross-thread round trip on our channel (the unit the
// session latencies are compared with); the process's CPU time, context
// switches and heap allocations, to be read per request (on a loaded machine
// these say where the time goes more steadily than the rates do).
#pragma once

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace oskavel_rt_core::bench {

// The p-th percentile of `ns` (nanoseconds; sorted in place), in microseconds.
double percentile_us(std::vector<double>& ns, double p);

// Thread A sends a value to thread B, which sends it back: the p50 of that.
double channel_round_trip_p50_us(int samples);

// Heap allocations of every thread of the process so far. The benchmark
// binary replaces malloc and its family (forwarding to the C library's own
// allocator), so this counts every malloc, calloc, realloc and aligned
// allocation, `operator new` and `posix_memalign` included; frees are not
// counted.
std::uint64_t heap_allocations();

// CPU time of every thread of the process, its context switches and heap
// allocations so far.
struct ProcessUsage {
  double cpu_us = 0;
  double switches = 0;  // voluntary (parking, yielding) and involuntary
  double allocs = 0;
  static ProcessUsage now();
};

// Sets "cpu_us_per_req", "switches_per_req" and "allocs_per_req" from the
// usage since `start`.
void set_per_request_usage(benchmark::State& state, const ProcessUsage& start);

}  // namespace oskavel_rt_core::bench
