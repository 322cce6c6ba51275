// The byte sizes of a list of an admitted model's tensors, as the session
// runner and the dynamic batcher size their inputs.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/dag/compiled_parts.h"
#include "oskavel-rt-core/src/dag/index_hash.h"

namespace oskavel_rt_core::dag {

// (byte size, index) per index, in list order (a repeated index repeats its
// pair). The model describes every tensor it lists: a missing description
// is a broken invariant.
inline std::vector<std::pair<std::uint64_t, std::uint32_t>> tensor_byte_sizes(
    std::span<const std::uint32_t> indices, const IndexMap<TensorInfo>& infos) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sizes;
  sizes.reserve(indices.size());
  for (const std::uint32_t t : indices) {
    const auto info = infos.find(t);
    if (info == infos.end()) npu_utils::invariant_failed("no entry found for key");
    sizes.emplace_back(info->second.shape.size_in_bytes(info->second.element_type), t);
  }
  return sizes;
}

}  // namespace oskavel_rt_core::dag
