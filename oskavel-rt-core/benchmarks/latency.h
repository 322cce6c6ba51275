// Latency helpers shared by the session benchmarks: percentiles of samples,
// and the p50 of one cross-thread round trip on our channel (the unit the
// session latencies are compared with).
#pragma once

#include <vector>

namespace oskavel_rt_core::bench {

// The p-th percentile of `ns` (nanoseconds; sorted in place), in microseconds.
double percentile_us(std::vector<double>& ns, double p);

// Thread A sends a value to thread B, which sends it back: the p50 of that.
double channel_round_trip_p50_us(int samples);

}  // namespace oskavel_rt_core::bench
