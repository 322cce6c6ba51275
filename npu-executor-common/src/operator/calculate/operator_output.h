// `OperatorOutput`: one computed output of an operator (its buffer, the index
// of the tensor that receives it and, for a dynamic tensor, the sizes its
// producer found), the list helpers of the execution entry, and the
// receiving tensor record built from an output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

struct OperatorOutput {
  // May share its storage with an input tensor (nothing is copied then).
  npu_ir_common::Buffer buffer;
  npu_ir_common::TensorIndex index;
  // Present only when the receiving tensor's shape is a DynamicShape and the
  // producer knows the sizes: a determined DynamicShape.
  std::optional<npu_ir_common::TensorShape> shape;
};

// A list of one output: `buffer` for `index`.
std::vector<OperatorOutput> single_output(npu_ir_common::TensorIndex index,
                                          npu_ir_common::Buffer buffer);
// The i-th index paired with the i-th buffer (storage shared), as long as the
// shorter of the two lists.
std::vector<OperatorOutput> outputs_from_list(std::span<const npu_ir_common::TensorIndex> indices,
                                              std::span<const npu_ir_common::Buffer> buffers);
// The tensor of each index, in order; the map's "no tensor exists for {}"
// for the first missing one. The pointers last while the map is unchanged.
[[nodiscard]] npu_utils::Result<std::vector<const npu_ir_common::Tensor*>> collect_tensors(
    std::span<const npu_ir_common::TensorIndex> indices, const npu_ir_common::TensorMap& tensors);
// As collect_tensors, the buffer of each tensor (not copied).
[[nodiscard]] npu_utils::Result<std::vector<const npu_ir_common::Buffer*>> collect_tensor_buffers(
    std::span<const npu_ir_common::TensorIndex> indices, const npu_ir_common::TensorMap& tensors);
// The inputs of an operator side by side: the buffer and the tensor of each
// index, in the order of the indices.
struct GatheredInputs {
  std::vector<const npu_ir_common::Buffer*> buffers;
  std::vector<const npu_ir_common::Tensor*> tensors;
};
// Both lists in one pass, each index looked up every time it is listed; the
// map's "no tensor exists for {}" for the first missing one (the later ones
// are not looked up).
[[nodiscard]] npu_utils::Result<GatheredInputs> gather_input_tensors(
    std::span<const npu_ir_common::TensorIndex> indices, const npu_ir_common::TensorMap& tensors);
// A shared clone of the buffer of each tensor of `indices`, in order; the
// map's "no tensor exists for {}" for the first missing one (nothing
// gathered is kept).
[[nodiscard]] npu_utils::Result<std::vector<npu_ir_common::Buffer>> input_buffers(
    std::span<const npu_ir_common::TensorIndex> indices, const npu_ir_common::TensorMap& tensors);
// For each tensor of `indices`, in order, a new zero-filled buffer of its
// byte size (zero-filled, so bytes no stage writes read as 0 rather than as
// whatever the allocator left); the map's "no tensor exists for {}" for the
// first missing one.
[[nodiscard]] npu_utils::Result<std::vector<npu_ir_common::Buffer>> alloc_output_buffers(
    std::span<const npu_ir_common::TensorIndex> indices, const npu_ir_common::TensorMap& tensors);
// `bytes` of new storage for a result that writes every byte before it is
// read (not cleared): exact storage below the pool's mapped sizes, a block
// of the shared pool from them on (kept between calls, so a large result
// neither faults in fresh pages nor is unmapped on every call).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> result_for_overwrite(std::uint64_t bytes);
// The elements of a dense tensor of a plain shape whose buffer holds them
// alone, aligned, in row-major order, as T of the element's width; none
// for any other.
template <typename T>
std::optional<std::span<const T>> dense_elements(const npu_ir_common::Tensor& tensor) {
  const npu_ir_common::TensorShape& shape = tensor.shape();
  if (!(shape.is_labeled() || shape.is_unlabeled()) || tensor.element_type().size() != sizeof(T))
    return std::nullopt;
  // The byte count first: the compactness check's counts then fit.
  const std::optional<std::uint64_t> bytes = shape.checked_size_in_bytes(tensor.element_type());
  const std::span<const std::byte> data = tensor.buffer().as_slice();
  if (!bytes || *bytes != data.size() || !shape.is_compact() ||
      reinterpret_cast<std::uintptr_t>(data.data()) % alignof(T) != 0)
    return std::nullopt;
  return std::span<const T>(reinterpret_cast<const T*>(data.data()), data.size() / sizeof(T));
}

// Removes and returns the last output; "No output tensor yet" for an empty
// list (which stays empty).
[[nodiscard]] npu_utils::Result<OperatorOutput> pop_output(std::vector<OperatorOutput>& outputs);

// The shape a tensor declared as `declared` takes on receiving `output`: the
// output's sizes for a dynamic tensor when it carries them, its own otherwise.
[[nodiscard]] const npu_ir_common::TensorShape& received_shape(
    const npu_ir_common::Tensor& declared, const OperatorOutput& output);

// The tensor of `tensors` that receives `output`, holding the output's buffer
// and, when the output carries sizes for a dynamic tensor, that shape. The
// map's "no tensor exists for {}" when it holds no such tensor.
[[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> receiving_tensor(
    const npu_ir_common::TensorMap& tensors, const OperatorOutput& output);

}  // namespace npu_executor
