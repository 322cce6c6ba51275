// Text forms of the load generator's configuration.
#include "oskavel-bench/src/config/load_config.h"

#include <fmt/format.h>

#include "npu-utils/src/overloaded.h"
#include "npu-utils/src/printed.h"

namespace oskavel_bench {

// Formats the load settings as single-line text. Durations print through their own text(), so
// units follow their size, and the ratio and rate go through debug_f64. The workload's text
// depends on which alternative the variant holds.
std::string ExperimentConfig::text() const {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format("ExperimentConfig {{ until_fail: {}, min_query_count: {}, min_duration: {} }}",
                     until_fail, min_query_count, min_duration.text());
}

std::string workload_text(const WorkloadConfig& config) {
  // Overloaded joins the lambdas into one visitor; std::visit won't compile if an alternative has
  // no matching lambda.
  return std::visit(npu_utils::Overloaded{
                        [](const FixedSleep& c) {
                          // A 1.5ms sleep with a 3600s grace period prints as FixedSleep(1.5ms,
                          // 3600s).
                          return fmt::format("FixedSleep({}, {})", c.sleep.text(),
                                             c.grace_period.text());
                        },
                        [](const TargetRatio& c) {
                          return fmt::format("TargetRatio({}, {})", npu_utils::debug_f64(c.ratio),
                                             c.grace_period.text());
                        },
                        [](const TargetQps& c) {
                          return fmt::format("TargetQps({}, {})", npu_utils::debug_f64(c.qps),
                                             c.grace_period.text());
                        },
                        [](const NoLimit&) { return std::string("NoLimit"); },
                    },
                    config);
}

}  // namespace oskavel_bench
