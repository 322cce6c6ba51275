// The verifier.
#include "oskavel-bench/src/verifier/verifier.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-utils/src/printed.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench {

bool verify(const GeneratedBatch& batch, oskavel_rt_core::session::RunResult result) {
  if (result) return true;
  OSK_ERROR(kVerifierTarget, "Failed to execute bench IDs (#[{}]): {}",
            fmt::join(batch.ids(), ", "), npu_utils::debug(result.error()));
  return false;
}

}  // namespace oskavel_bench
