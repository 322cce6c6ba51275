// Latency helpers shared by the session benchmarks: percentiles of samples,
// and the p50 of one cross-thread round trip on our channel (the unit the
// session latencies are compared with); the process's CPU time and context
// switches, to be read per request (on a loaded machine these say where the
// time goes more steadily than the rates do).
#pragma once

#include <vector>

#include <benchmark/benchmark.h>

namespace oskavel_rt_core::bench {

// The p-th percentile of `ns` (nanoseconds; sorted in place), in microseconds.
double percentile_us(std::vector<double>& ns, double p);

// Thread A sends a value to thread B, which sends it back: the p50 of that.
double channel_round_trip_p50_us(int samples);

// CPU time of every thread of the process and its context switches so far.
struct ProcessUsage {
  double cpu_us = 0;
  double switches = 0;  // voluntary (parking, yielding) and involuntary
  static ProcessUsage now();
};

// Sets "cpu_us_per_req" and "switches_per_req" from the usage since `start`.
void set_per_request_usage(benchmark::State& state, const ProcessUsage& start);

}  // namespace oskavel_rt_core::bench
