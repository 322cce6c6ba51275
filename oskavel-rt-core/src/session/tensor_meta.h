// The input checks a runner or submitter makes before it sends a request: the
// exact byte size and tensor index of each model input, worked out once from
// the admitted model (one batch element per request under dynamic batching).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "oskavel-rt-core/src/dag/model_entry_fwd.h"
#include "oskavel-rt-core/src/session/options.h"

namespace oskavel_rt_core::session {

struct TensorMeta {
  std::uint64_t buffer_size = 0;
  std::uint32_t index = 0;
  friend bool operator==(const TensorMeta&, const TensorMeta&) = default;
};

// One meta per input of model `model_index`, in the model's input order.
// Stops when the model index or an input's tensor is unknown to the entry.
std::vector<TensorMeta> build_tensor_metas(const dag::ModelEntry& model,
                                           const std::optional<BatchConfig>& batch_config,
                                           std::uint64_t model_index);

}  // namespace oskavel_rt_core::session
