// Cutting batched outputs per request.
#include "oskavel-rt-core/src/dynamic_batching/split.h"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"

namespace oskavel_rt_core::dynamic_batching {

namespace {

// The parts of each output, in output order, taken from the front request
// by request (a deque of deques: its elements never move, HostBuffer never
// copies).
using SplitOutputs = std::deque<std::pair<std::uint32_t, std::deque<npu::HostBuffer>>>;

// Each output cut into `n` equal consecutive parts, each in its own aligned
// buffer; an empty output gives an empty part per request. Every length is
// checked before any output is cut, so a failure leaves `outputs` whole.
std::expected<SplitOutputs, std::string> split_output_for_batch(
    std::span<const driver::IndexedBuffer> outputs, std::uint64_t n, std::size_t requests) {
  for (const auto& [t, buffer] : outputs)
    if (auto why = npu::HostBuffer::split_refusal(buffer.len(), n))
      return std::unexpected(std::move(*why));
  SplitOutputs split;
  for (const auto& [t, buffer] : outputs) {
    std::deque<npu::HostBuffer> parts;
    if (buffer.len() == 0) {
      for (std::size_t i = 0; i < requests; ++i) parts.emplace_back();  // nothing to cut
    } else {
      parts = buffer.split(n);
    }
    split.emplace_back(t, std::move(parts));
  }
  return split;
}

// One request's share: the front part of every output queue, taken off it
// and tagged with its output, in output order. A queue that is already
// empty stops (the run gave fewer parts than requests).
std::vector<driver::IndexedBuffer> take_front_buffers(SplitOutputs& queues) {
  std::vector<driver::IndexedBuffer> taken;
  taken.reserve(queues.size());
  for (auto& [t, parts] : queues) {
    if (parts.empty()) npu_utils::invariant_failed("an output has fewer parts than requests");
    taken.emplace_back(t, std::move(parts.front()));
    parts.pop_front();
  }
  return taken;
}

}  // namespace

std::expected<std::vector<driver::OutputEvent>, std::string> split_batch_outputs(
    std::optional<std::uint64_t> batch_size, BatchedOutputs& batched,
    std::span<const std::optional<std::vector<std::uint32_t>>> output_selections) {
  const std::size_t requests = batched.contexts.size();
  if (requests != output_selections.size())
    npu_utils::equality_failed(fmt::format("{}", requests),
                               fmt::format("{}", output_selections.size()),
                               "one output selection per request");
  std::vector<driver::OutputEvent> events;
  if (!batch_size) {
    if (requests != 1)
      npu_utils::invariant_failed(
          fmt::format("{} requests in a run without a dynamic batch size", requests));
    events.push_back(driver::OutputEvent{std::move(batched.contexts[0]), std::move(batched.outputs),
                                         batched.more});
    batched.contexts.clear();
    return events;
  }
  const std::uint64_t n = *batch_size;
  if (n == 0) npu_utils::invariant_failed(npu_utils::kDivideByZero);
  if (requests > n)
    npu_utils::invariant_failed(fmt::format("{} requests in a batch of {}", requests, n));
  SplitOutputs queues = TRY(split_output_for_batch(batched.outputs, n, requests));
  batched.outputs.clear();  // the unsplit buffers go here

  events.reserve(requests);
  for (std::size_t i = 0; i < requests; ++i) {
    const auto& selection = output_selections[i];
    std::vector<driver::IndexedBuffer> outputs = take_front_buffers(queues);
    if (selection) {
      std::erase_if(outputs, [&](const driver::IndexedBuffer& part) {
        return std::find(selection->begin(), selection->end(), part.first) == selection->end();
      });
    }
    events.push_back(
        driver::OutputEvent{std::move(batched.contexts[i]), std::move(outputs), batched.more});
  }
  batched.contexts.clear();
  return events;  // parts past the last request are released with the queues
}

}  // namespace oskavel_rt_core::dynamic_batching
