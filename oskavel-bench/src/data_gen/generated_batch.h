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
  // The batch with inputs made already.
  GeneratedBatch(const WorkMessage& works, std::vector<oskavel_rt_core::npu::HostBuffer> inputs);
  // The next batch in place of this one, as the constructor makes it; the
  // ids' storage is kept (a run of one batch at a time allocates it once).
  void generate(const WorkMessage& works, std::span<const std::uint64_t> input_sizes,
                std::uint64_t shortfall = 0);
  // The next batch in place of this one, with inputs made already.
  void refill(const WorkMessage& works, std::vector<oskavel_rt_core::npu::HostBuffer> inputs);

  const std::vector<std::uint64_t>& ids() const { return ids_; }
  // Moves the inputs out; a second take stops with "the inputs are taken already".
  std::vector<oskavel_rt_core::npu::HostBuffer> take_inputs();

 private:
  std::optional<std::vector<oskavel_rt_core::npu::HostBuffer>> inputs_;
  std::vector<std::uint64_t> ids_;
};

std::vector<oskavel_rt_core::npu::HostBuffer> random_input_buffers(
    std::span<const std::uint64_t> input_sizes);

// The inputs of a run's batches, one random set per batch as
// `random_input_buffers` makes them (every input `shortfall` bytes short).
// Sets can be made ahead, out of the time a run counts, as many as fit in
// kAheadBytes; a set not made ahead is made when it is taken.
class BatchInputs {
 public:
  static constexpr std::uint64_t kAheadBytes = std::uint64_t{32} << 20;

  BatchInputs(std::span<const std::uint64_t> input_sizes, std::uint64_t shortfall);
  // A set made now, not counted among those made ahead.
  std::vector<oskavel_rt_core::npu::HostBuffer> make() const {
    return random_input_buffers(sizes_);
  }
  // Makes the sets of the next `batches` batches, or of as many as fit
  // (those made before and not taken are dropped).
  void make_ahead(std::uint64_t batches);
  // Whether the next set is made already.
  bool ready() const { return taken_ < ahead_.size(); }
  // The next set: the one made ahead, or a new one.
  std::vector<oskavel_rt_core::npu::HostBuffer> next();

 private:
  std::vector<std::uint64_t> sizes_;
  std::uint64_t most_ahead_ = 0;  // the sets that fit in kAheadBytes
  std::vector<std::vector<oskavel_rt_core::npu::HostBuffer>> ahead_;
  std::size_t taken_ = 0;
};

}  // namespace oskavel_bench
