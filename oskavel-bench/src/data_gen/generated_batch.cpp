// Generating a batch's inputs.
#include "oskavel-bench/src/data_gen/generated_batch.h"

#include <algorithm>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/diagnostics/diagnostics.h"

namespace oskavel_bench {

std::vector<oskavel_rt_core::npu::HostBuffer> random_input_buffers(
    std::span<const std::uint64_t> input_sizes) {
  std::vector<oskavel_rt_core::npu::HostBuffer> buffers;
  buffers.reserve(input_sizes.size());
  for (std::uint64_t size : input_sizes)
    buffers.push_back(oskavel_rt_core::random_host_buffer(size));
  return buffers;
}

GeneratedBatch::GeneratedBatch(const WorkMessage& works, std::span<const std::uint64_t> input_sizes,
                               std::uint64_t shortfall) {
  generate(works, input_sizes, shortfall);
}

void GeneratedBatch::generate(const WorkMessage& works, std::span<const std::uint64_t> input_sizes,
                              std::uint64_t shortfall) {
  ids_.clear();
  ids_.reserve(works.size());
  for (const Work& w : works) ids_.push_back(w.id);
  if (shortfall == 0) {
    inputs_ = random_input_buffers(input_sizes);
    return;
  }
  std::vector<std::uint64_t> shorter(input_sizes.begin(), input_sizes.end());
  for (auto& s : shorter) s -= std::min(s, shortfall);
  inputs_ = random_input_buffers(shorter);
}

std::vector<oskavel_rt_core::npu::HostBuffer> GeneratedBatch::take_inputs() {
  if (!inputs_) npu_utils::invariant_failed("the inputs are taken already");
  auto taken = std::move(*inputs_);
  inputs_.reset();
  return taken;
}

}  // namespace oskavel_bench
