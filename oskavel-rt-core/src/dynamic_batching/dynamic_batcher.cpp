// Pending lists per model and the forming of batched input buffers.
#include "oskavel-rt-core/src/dynamic_batching/dynamic_batcher.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"

namespace oskavel_rt_core::dynamic_batching {

namespace {

RuntimeErrorKind bad_size() {
  return RuntimeErrorKind::unit(RuntimeErrorKind::Kind::BadInputTensorSize);
}

}  // namespace

DynamicBatcher::DynamicBatcher(InputTemplates input_templates, std::size_t batch_size,
                               std::size_t model_count)
    : pending_(model_count), input_templates_(std::move(input_templates)), batch_size_(batch_size) {
  if (batch_size_ == 0) npu_utils::invariant_failed(npu_utils::kDivideByZero);
  slots_.reserve(input_templates_.size());
  for (const auto& templates : input_templates_) {
    std::vector<Slot> slots;
    for (const InputTemplate& t : templates) {
      Slot slot{t.tensor_index, t.size_in_bytes, t.size_in_bytes / batch_size_,
                t.size_in_bytes % batch_size_ == 0};
      auto it = std::ranges::lower_bound(slots, t.tensor_index, {}, &Slot::tensor_index);
      // A model that lists one input twice gets one buffer: the later wins.
      if (it != slots.end() && it->tensor_index == t.tensor_index)
        *it = slot;
      else
        slots.insert(it, slot);
    }
    slots_.push_back(std::move(slots));
  }
}

const std::vector<DynamicBatcher::Slot>& DynamicBatcher::slots_of(std::uint64_t model_index) const {
  if (model_index >= slots_.size())
    npu_utils::invariant_failed(fmt::format("no input templates for model {}", model_index));
  return slots_[model_index];
}

std::size_t DynamicBatcher::list_index(std::uint64_t model_index) const {
  if (model_index >= pending_.size())
    npu_utils::invariant_failed(fmt::format("no element exists for {}", model_index));
  return static_cast<std::size_t>(model_index);
}

const PendingList& DynamicBatcher::pending(std::uint64_t model_index) const {
  return pending_[list_index(model_index)];
}

PendingList& DynamicBatcher::list_of(std::uint64_t model_index) {
  return pending_[list_index(model_index)];
}

std::optional<RuntimeErrorKind> DynamicBatcher::refusal(
    const std::vector<Slot>& slots, const driver::InferenceRequest& request) const {
  if (request.inputs.size() != slots.size()) return bad_size();
  // Inputs are few; a bit per slot finds a tensor given twice.
  std::vector<bool> seen(slots.size());
  for (const auto& [tensor, data] : request.inputs) {
    auto it = std::ranges::lower_bound(slots, tensor, {}, &Slot::tensor_index);
    if (it == slots.end() || it->tensor_index != tensor)
      npu_utils::invariant_failed(
          fmt::format("tensor {} is not an input of model {}", tensor, request.model_index));
    const auto at = static_cast<std::size_t>(it - slots.begin());
    if (seen[at] || !it->divisible || data.len() != it->per_request) return bad_size();
    seen[at] = true;
  }
  return std::nullopt;
}

PushOutcome DynamicBatcher::push(driver::InferenceRequest&& request) {
  const std::uint64_t m = request.model_index;
  PendingList& list = list_of(m);
  if (auto error = refusal(slots_of(m), request))
    return Refused{{std::move(request), std::move(*error)}};
  list.requests.push_back(std::move(request));
  // The full check comes first: with N = 1 no timer is ever armed.
  if (list.requests.size() == batch_size_) return BatchReady{*take_list(m)};
  if (list.requests.size() == 1) return ArmTimer{m, list.generation};
  return Pending{};
}

std::optional<driver::InferenceBatch> DynamicBatcher::take_list(std::uint64_t model_index) {
  PendingList& list = list_of(model_index);
  ++list.generation;
  return form_batch(model_index, std::exchange(list.requests, {}));
}

std::optional<driver::InferenceBatch> DynamicBatcher::flush_on_timer(std::uint64_t model_index,
                                                                     std::uint64_t generation) {
  if (list_of(model_index).generation != generation) return std::nullopt;
  return take_list(model_index);
}

std::vector<driver::InferenceBatch> DynamicBatcher::flush_all() {
  std::vector<driver::InferenceBatch> batches;
  for (std::uint64_t m = 0; m < pending_.size(); ++m) {
    if (pending_[m].requests.empty()) continue;
    batches.push_back(*take_list(m));
  }
  return batches;
}

std::vector<driver::InferenceRequest> DynamicBatcher::take_all() {
  std::vector<driver::InferenceRequest> all;
  for (PendingList& list : pending_) {
    if (list.requests.empty()) continue;
    ++list.generation;
    for (auto& r : list.requests) all.push_back(std::move(r));
    list.requests.clear();
  }
  return all;
}

std::vector<driver::IndexedBuffer> DynamicBatcher::aligned_host_buffers(
    std::span<const Slot> slots) {
  std::vector<driver::IndexedBuffer> buffers;
  buffers.reserve(slots.size());
  for (const Slot& slot : slots)
    buffers.emplace_back(slot.tensor_index, npu::HostBuffer::alloc_aligned(slot.size_in_bytes));
  return buffers;
}

std::optional<driver::InferenceBatch> DynamicBatcher::form_batch(
    std::uint64_t model_index, std::vector<driver::InferenceRequest> requests) const {
  if (requests.empty()) return std::nullopt;
  const auto& slots = slots_of(model_index);
  const std::size_t k = requests.size();
  if (k > batch_size_)
    npu_utils::invariant_failed(
        fmt::format("a batch holds at most {} requests, not {}", batch_size_, k));

  driver::InferenceBatch batch;
  batch.model_index = model_index;
  batch.contexts.reserve(k);
  batch.reply_txs.reserve(k);
  batch.output_selections.reserve(k);
  batch.inputs = aligned_host_buffers(slots);
  for (std::size_t j = 0; j < slots.size(); ++j) {
    // The slots no request fills hold zeros, never a stale allocation.
    const std::uint64_t used = slots[j].per_request * k;
    std::memset(batch.inputs[j].second.data() + used, 0, slots[j].size_in_bytes - used);
  }
  for (std::size_t i = 0; i < k; ++i) {
    driver::InferenceRequest& request = requests[i];
    for (auto& [tensor, data] : request.inputs) {
      auto it = std::ranges::lower_bound(slots, tensor, {}, &Slot::tensor_index);
      // What push refuses never gets here; anything else would write past
      // the request's share.
      if (it == slots.end() || it->tensor_index != tensor || data.len() != it->per_request)
        npu_utils::invariant_failed(
            fmt::format("request {} of the batch does not fit input tensor {} of model {}", i,
                        tensor, model_index));
      auto& target = batch.inputs[static_cast<std::size_t>(it - slots.begin())].second;
      if (data.len() != 0)
        std::memcpy(target.data() + i * it->per_request, data.data(), data.len());
    }
    request.inputs.clear();  // the samples are copied; their buffers go now
    batch.contexts.push_back(std::move(request.context));
    batch.reply_txs.push_back(std::move(request.reply_tx));
    batch.output_selections.push_back(std::move(request.output_selection));
    if (i == 0) batch.in_flight = std::move(request.in_flight);
  }
  return batch;
}

}  // namespace oskavel_rt_core::dynamic_batching
