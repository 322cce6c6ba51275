// The output list helpers and the receiving tensor record of an output.
#include "npu-executor-common/src/operator/calculate/operator_output.h"

#include <algorithm>

#include "npu-ir-common/src/buffer/block_pool.h"

namespace npu_executor {

std::vector<OperatorOutput> single_output(npu_ir_common::TensorIndex index,
                                          npu_ir_common::Buffer buffer) {
  std::vector<OperatorOutput> outputs;
  outputs.push_back({std::move(buffer), index, std::nullopt});
  return outputs;
}

std::vector<OperatorOutput> outputs_from_list(std::span<const npu_ir_common::TensorIndex> indices,
                                              std::span<const npu_ir_common::Buffer> buffers) {
  const std::size_t n = std::min(indices.size(), buffers.size());
  std::vector<OperatorOutput> outputs;
  outputs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) outputs.push_back({buffers[i], indices[i], std::nullopt});
  return outputs;
}

npu_utils::Result<std::vector<npu_ir_common::Buffer>> input_buffers(
    std::span<const npu_ir_common::TensorIndex> indices, const npu_ir_common::TensorMap& tensors) {
  std::vector<npu_ir_common::Buffer> buffers;
  buffers.reserve(indices.size());
  for (const npu_ir_common::TensorIndex index : indices)
    buffers.push_back(TRY(tensors.get(index))->buffer());
  return buffers;
}

npu_utils::Result<std::vector<const npu_ir_common::Tensor*>> collect_tensors(
    std::span<const npu_ir_common::TensorIndex> indices, const npu_ir_common::TensorMap& tensors) {
  std::vector<const npu_ir_common::Tensor*> found;
  found.reserve(indices.size());
  for (const npu_ir_common::TensorIndex index : indices) found.push_back(TRY(tensors.get(index)));
  return found;
}

npu_utils::Result<std::vector<const npu_ir_common::Buffer*>> collect_tensor_buffers(
    std::span<const npu_ir_common::TensorIndex> indices, const npu_ir_common::TensorMap& tensors) {
  std::vector<const npu_ir_common::Buffer*> found;
  found.reserve(indices.size());
  for (const npu_ir_common::TensorIndex index : indices)
    found.push_back(&TRY(tensors.get(index))->buffer());
  return found;
}

npu_utils::Result<GatheredInputs> gather_input_tensors(
    std::span<const npu_ir_common::TensorIndex> indices, const npu_ir_common::TensorMap& tensors) {
  GatheredInputs gathered;
  gathered.buffers.reserve(indices.size());
  gathered.tensors.reserve(indices.size());
  for (const npu_ir_common::TensorIndex index : indices) {
    const npu_ir_common::Tensor* tensor = TRY(tensors.get(index));
    gathered.buffers.push_back(&tensor->buffer());
    gathered.tensors.push_back(tensor);
  }
  return gathered;
}

npu_utils::Result<std::vector<npu_ir_common::Buffer>> alloc_output_buffers(
    std::span<const npu_ir_common::TensorIndex> indices, const npu_ir_common::TensorMap& tensors) {
  std::vector<npu_ir_common::Buffer> buffers;
  buffers.reserve(indices.size());
  for (const npu_ir_common::TensorIndex index : indices) {
    const npu_ir_common::Tensor* tensor = TRY(tensors.get(index));
    buffers.push_back(TRY(npu_ir_common::Buffer::alloc(tensor->byte_size())));
  }
  return buffers;
}

npu_utils::Result<npu_ir_common::Buffer> result_for_overwrite(std::uint64_t bytes) {
  if (bytes < npu_ir_common::kMappedBlockMin)
    return npu_ir_common::Buffer::exact_for_overwrite(static_cast<std::size_t>(bytes));
  return npu_ir_common::Buffer::alloc_for_overwrite(bytes);
}

npu_utils::Result<OperatorOutput> pop_output(std::vector<OperatorOutput>& outputs) {
  if (outputs.empty()) return npu_utils::fail("No output tensor yet");
  OperatorOutput last = std::move(outputs.back());
  outputs.pop_back();
  return last;
}

const npu_ir_common::TensorShape& received_shape(const npu_ir_common::Tensor& declared,
                                                 const OperatorOutput& output) {
  return output.shape && declared.shape().is_dynamic() ? *output.shape : declared.shape();
}

npu_utils::Result<npu_ir_common::Tensor> receiving_tensor(const npu_ir_common::TensorMap& tensors,
                                                          const OperatorOutput& output) {
  const npu_ir_common::Tensor* declared = TRY(tensors.get(output.index));
  const npu_ir_common::TensorShape& shape = received_shape(*declared, output);
  npu_ir_common::Tensor tensor = *declared;
  if (&shape != &declared->shape()) tensor.set_shape(shape);
  tensor.buffer_mut() = output.buffer;
  return tensor;
}

}  // namespace npu_executor
