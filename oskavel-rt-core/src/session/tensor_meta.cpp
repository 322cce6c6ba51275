// Expected input sizes, from the model entry's tensor table and its batching.
#include "oskavel-rt-core/src/session/tensor_meta.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/dag/model_entry.h"
#include "oskavel-rt-core/src/dag/tensor_sizes.h"

namespace oskavel_rt_core::session {

namespace {

std::uint64_t offset_at(const std::vector<std::uint64_t>& offsets, std::uint64_t i) {
  if (i >= offsets.size())
    npu_utils::invariant_failed(
        fmt::format("index out of bounds: the len is {} but the index is {}", offsets.size(), i));
  return offsets[i];
}

// The byte size of one batch item of each listed tensor (the remainder
// dropped); a batch size of 0 stops before any size is taken.
std::vector<std::pair<std::uint64_t, std::uint32_t>> tensor_sizes_per_item(
    std::span<const std::uint32_t> indices, const dag::IndexMap<dag::TensorInfo>& infos,
    std::uint64_t batch_size) {
  if (batch_size == 0) npu_utils::invariant_failed(npu_utils::kDivideByZero);
  auto sizes = dag::tensor_byte_sizes(indices, infos);
  for (auto& [size, index] : sizes) size /= batch_size;
  return sizes;
}

}  // namespace

std::vector<TensorMeta> build_tensor_metas(const dag::ModelEntry& model,
                                           const std::optional<BatchConfig>& batch_config,
                                           std::uint64_t model_index) {
  std::uint64_t begin = offset_at(model.input_offsets, model_index);
  std::uint64_t end = offset_at(model.input_offsets, model_index + 1);
  // Each request of a dynamically batched session carries one batch element;
  // a static batch size only tells the compiler, requests carry whole batches.
  bool per_element = batch_config && batch_config->kind == BatchConfig::Kind::Dynamic;

  if (begin < end && end > model.inputs.size())
    npu_utils::invariant_failed(
        fmt::format("index out of bounds: the len is {} but the index is {}", model.inputs.size(),
                    std::max(begin, model.inputs.size())));
  std::vector<TensorMeta> metas;
  metas.reserve(end > begin ? end - begin : 0);
  if (begin >= end) return metas;
  const std::span<const std::uint32_t> listed(model.inputs.data() + begin, end - begin);
  const auto sizes =
      per_element ? tensor_sizes_per_item(listed, model.tensor_infos, batch_config->batch_size)
                  : dag::tensor_byte_sizes(listed, model.tensor_infos);
  for (const auto& [size, index] : sizes) metas.push_back({size, index});
  return metas;
}

}  // namespace oskavel_rt_core::session
