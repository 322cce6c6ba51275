// The verifier.
#include "oskavel-bench/src/verifier/verifier.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-utils/src/printed.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench {

namespace {

// The result stays its caller's parameter, released as the caller returns.
bool judge(std::span<const std::uint64_t> ids, const oskavel_rt_core::session::RunResult& result) {
  if (result) return true;
  OSK_ERROR(kVerifierTarget, "Failed to execute bench IDs (#[{}]): {}", fmt::join(ids, ", "),
            npu_utils::debug(result.error()));
  return false;
}

}  // namespace

bool verify(const GeneratedBatch& batch, oskavel_rt_core::session::RunResult result) {
  return judge(batch.ids(), result);
}

bool verify(std::span<const std::uint64_t> ids, oskavel_rt_core::session::RunResult result) {
  return judge(ids, result);
}

}  // namespace oskavel_bench
