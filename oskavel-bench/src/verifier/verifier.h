// Judging one executed batch: outputs count as success; an error is logged
// with the batch's ids and counts as failure.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "oskavel-bench/src/data_gen/generated_batch.h"
#include "oskavel-rt-core/src/session/runner_requests.h"

namespace oskavel_bench {

inline constexpr std::string_view kVerifierTarget = "oskavel_bench::verifier";

// ERROR "Failed to execute bench IDs (#[4, 5, 6]): {error's debug form}" on
// failure. The result is released before it returns; the batch stays with
// its caller (a latency run generates the next one in its place).
bool verify(const GeneratedBatch& batch, oskavel_rt_core::session::RunResult result);
// The same for the batch of these ids.
bool verify(std::span<const std::uint64_t> ids, oskavel_rt_core::session::RunResult result);

}  // namespace oskavel_bench
