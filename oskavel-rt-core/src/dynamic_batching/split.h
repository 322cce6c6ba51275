// Cutting a finished run's outputs back into one answer per request: a
// dynamically batched run's outputs hold N equal parts, part i belonging to
// the batch's request i (parts past the last request are dropped); an
// unbatched run answers its one request with the outputs whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oskavel-rt-core/src/driver/event_driven/messages.h"

namespace oskavel_rt_core::dynamic_batching {

// What a run hands over when it has finished.
struct BatchedOutputs {
  std::vector<npu::HostBuffer> contexts;  // one per request, batch order
  std::vector<driver::IndexedBuffer> outputs;
  bool more = false;  // copied into every answer
};

// One OutputEvent per request, in request order, each with its request's
// context and the outputs its selection names (all without one), in the
// outputs' order. An output whose length does not divide into N parts gives
// "length of buffer: {} must be divisible by cnt: {}" and leaves `batched`
// as it was (the contexts are still there to answer with). Lists of
// different lengths, more requests than N, or several requests without a
// batch size are caller faults (stops).
[[nodiscard]] std::expected<std::vector<driver::OutputEvent>, std::string> split_batch_outputs(
    std::optional<std::uint64_t> batch_size, BatchedOutputs& batched,
    std::span<const std::optional<std::vector<std::uint32_t>>> output_selections);

}  // namespace oskavel_rt_core::dynamic_batching
