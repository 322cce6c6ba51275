// `DynamicBatcher`: collects one-sample requests per model until a batch of
// N is pending (or its timer flushes a partial one) and copies their inputs
// side by side into full-batch buffers. Owned by one scheduler task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "oskavel-rt-core/src/driver/event_driven/messages.h"
#include "oskavel-rt-core/src/dynamic_batching/dynamic_batch_config.h"
#include "oskavel-rt-core/src/errors.h"

namespace oskavel_rt_core::dynamic_batching {

struct PendingList {
  // Moves on each time the list is taken away, so a timer armed for an
  // earlier list finds nothing to flush.
  std::uint64_t generation = 0;
  std::vector<driver::InferenceRequest> requests;  // arrival order
};

// A request the batcher does not take, with the error it is to be answered.
struct RefusedRequest {
  driver::InferenceRequest request;
  RuntimeErrorKind error;
};

struct BatchReady {
  driver::InferenceBatch batch;
};
struct ArmTimer {
  std::uint64_t model_index = 0;
  std::uint64_t generation = 0;
};
struct Pending {};
// The request's inputs do not fit the model's per-request sizes.
struct Refused {
  RefusedRequest refused;
};
using PushOutcome = std::variant<BatchReady, ArmTimer, Pending, Refused>;

class DynamicBatcher {
 public:
  // Stops on a batch size of 0 (no batch could ever fill or split).
  DynamicBatcher(InputTemplates input_templates, std::size_t batch_size, std::size_t model_count);

  // Appends the request to its model's pending list. A list that reaches N
  // becomes a batch; the first request of a list asks for a timer. A request
  // whose inputs are not the model's per-request sizes is refused at once.
  // The request is taken only when push returns: after an invariant stop the
  // caller still holds it, to answer it.
  PushOutcome push(driver::InferenceRequest&& request);

  // The partial batch of the model's pending list, when the list is still
  // the one the timer was armed for.
  std::optional<driver::InferenceBatch> flush_on_timer(std::uint64_t model_index,
                                                       std::uint64_t generation);

  // One batch of at most N requests of the model (none for no requests):
  // request i's sample at the i-th N-th of each input buffer, unused slots
  // zero-filled. The requests are those push took; one whose inputs do not
  // fit the model's slots, or more than N of them, stops.
  std::optional<driver::InferenceBatch> form_batch(
      std::uint64_t model_index, std::vector<driver::InferenceRequest> requests) const;

  // Every pending list as a partial batch, in model order (the request
  // channel has closed: what is pending still runs).
  std::vector<driver::InferenceBatch> flush_all();
  // Every pending request, in model then arrival order (the session stops).
  std::vector<driver::InferenceRequest> take_all();

  const PendingList& pending(std::uint64_t model_index) const;
  std::size_t batch_size() const { return batch_size_; }

 private:
  // One distinct input tensor of a model, in ascending tensor order.
  struct Slot {
    std::uint32_t tensor_index = 0;
    std::uint64_t size_in_bytes = 0;
    std::uint64_t per_request = 0;  // size / N
    bool divisible = false;         // size is a whole number of samples
  };

  const std::vector<Slot>& slots_of(std::uint64_t model_index) const;
  // A fresh 4096-aligned buffer of each slot's size, tagged with the slot's
  // tensor, in slot order; the contents are not set.
  static std::vector<driver::IndexedBuffer> aligned_host_buffers(std::span<const Slot> slots);
  // The model's pending list; a model the program does not have stops.
  std::size_t list_index(std::uint64_t model_index) const;
  PendingList& list_of(std::uint64_t model_index);
  // Why the request cannot join a batch of its model, if it cannot.
  std::optional<RuntimeErrorKind> refusal(const std::vector<Slot>& slots,
                                          const driver::InferenceRequest& request) const;
  std::optional<driver::InferenceBatch> take_list(std::uint64_t model_index);

  std::vector<PendingList> pending_;  // by model index
  std::vector<std::vector<Slot>> slots_;
  InputTemplates input_templates_;
  std::size_t batch_size_;
};

}  // namespace oskavel_rt_core::dynamic_batching
