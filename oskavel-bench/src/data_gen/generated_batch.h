// A batch's generated inputs: fresh pseudo-random bytes for every input of
// the model, exactly as large as its description says, with the ids of the
// batch's works (its key in the statistics).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "oskavel-bench/src/loadgen/loadgen.h"
#include "oskavel-rt-core/src/npu/host_buffer.h"

namespace oskavel_bench {

class GeneratedBatch {
 public:
  // One random buffer per input size, in order; `shortfall` bytes fewer
  // each (a test hook that makes every batch fail the size check).
  GeneratedBatch(const WorkMessage& works, std::span<const std::uint64_t> input_sizes,
                 std::uint64_t shortfall = 0);
  // The next batch in place of this one, as the constructor makes it; the
  // ids' storage is kept (a run of one batch at a time allocates it once).
  void generate(const WorkMessage& works, std::span<const std::uint64_t> input_sizes,
                std::uint64_t shortfall = 0);

  const std::vector<std::uint64_t>& ids() const { return ids_; }
  // Moves the inputs out; a second take stops with "the inputs are taken already".
  std::vector<oskavel_rt_core::npu::HostBuffer> take_inputs();

 private:
  std::optional<std::vector<oskavel_rt_core::npu::HostBuffer>> inputs_;
  std::vector<std::uint64_t> ids_;
};

std::vector<oskavel_rt_core::npu::HostBuffer> random_input_buffers(
    std::span<const std::uint64_t> input_sizes);

}  // namespace oskavel_bench
