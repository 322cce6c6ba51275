// Generating a batch's inputs.
#include "oskavel-bench/src/data_gen/generated_batch.h"

#include <algorithm>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/diagnostics/diagnostics.h"

namespace oskavel_bench {

// Draws random input buffers and pairs them with the ids of a batch's works. GeneratedBatch passes
// every batch through refill, whether its inputs are drawn on the spot or handed in, and gives
// them out once per refill. BatchInputs can draw sets early: make_ahead fills a store, and next
// empties it in order, then draws on demand.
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

GeneratedBatch::GeneratedBatch(const WorkMessage& works,
                               std::vector<oskavel_rt_core::npu::HostBuffer> inputs) {
  refill(works, std::move(inputs));
}

void GeneratedBatch::generate(const WorkMessage& works, std::span<const std::uint64_t> input_sizes,
                              std::uint64_t shortfall) {
  if (shortfall == 0) {
    refill(works, random_input_buffers(input_sizes));
    return;
  }
  std::vector<std::uint64_t> shorter(input_sizes.begin(), input_sizes.end());
  // The cut stops at zero because the sizes are unsigned: with a shortfall of 8, sizes 100 and 4
  // become 92 and 0.
  for (auto& s : shorter) s -= std::min(s, shortfall);
  refill(works, random_input_buffers(shorter));
}

void GeneratedBatch::refill(const WorkMessage& works,
                            std::vector<oskavel_rt_core::npu::HostBuffer> inputs) {
  ids_.clear();
  ids_.reserve(works.size());
  for (const Work& w : works) ids_.push_back(w.id);
  inputs_ = std::move(inputs);
}

std::vector<oskavel_rt_core::npu::HostBuffer> GeneratedBatch::take_inputs() {
  if (!inputs_) npu_utils::invariant_failed("the inputs are taken already");
  auto taken = std::move(*inputs_);
  // Moving the vector out leaves the optional engaged, so it is this reset that makes a second
  // take stop.
  inputs_.reset();
  return taken;
}

BatchInputs::BatchInputs(std::span<const std::uint64_t> input_sizes, std::uint64_t shortfall)
    : sizes_(input_sizes.begin(), input_sizes.end()) {
  // Each buffer takes whole pages; a set of none still counts.
  std::uint64_t set_bytes = 1;
  for (auto& s : sizes_) {
    s -= std::min(s, shortfall);
    set_bytes += (s + 4095) / 4096 * 4096;
  }
  // One input of 5000 bytes takes two pages, so set_bytes is 8193 and 4095 sets fit. The starting
  // 1 also avoids a division by zero when there are no inputs.
  most_ahead_ = kAheadBytes / set_bytes;
}

void BatchInputs::make_ahead(std::uint64_t batches) {
  const auto sets = static_cast<std::size_t>(std::min(batches, most_ahead_));
  ahead_.clear();
  // ready compares taken_ with the size of ahead_, so the two must restart together.
  taken_ = 0;
  if (ahead_.capacity() < sets) ahead_.reserve(sets);
  for (std::size_t i = 0; i < sets; ++i) ahead_.push_back(random_input_buffers(sizes_));
}

std::vector<oskavel_rt_core::npu::HostBuffer> BatchInputs::next() {
  if (!ready()) return random_input_buffers(sizes_);
  return std::move(ahead_[taken_++]);
}

}  // namespace oskavel_bench
