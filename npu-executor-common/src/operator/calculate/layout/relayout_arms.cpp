// The re-layout kinds and Permute.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "npu-executor-common/src/operator/calculate/layout/layout_arms.h"
#include "npu-executor-common/src/operator/calculate/operator_output.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/view.h"
#include "npu-utils/src/parallel/parallel_parts.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;

template <typename K>
Result<Buffer> calculate_relower(const OperatorOption& option, const TensorMap& tensors) {
  const K& op = kind_record<K>(option);
  Tensor copy = *TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  TRY(copy.relower_activation(output->shape()));
  return copy.buffer();
}

template Result<Buffer> calculate_relower<npu_ir::op::Repartition>(const OperatorOption&,
                                                                   const TensorMap&);
template Result<Buffer> calculate_relower<npu_ir::op::TensorDmaRepartition>(const OperatorOption&,
                                                                            const TensorMap&);
template Result<Buffer> calculate_relower<npu_ir::op::Reheight>(const OperatorOption&,
                                                                const TensorMap&);
template Result<Buffer> calculate_relower<npu_ir::op::AlignedRepartition>(const OperatorOption&,
                                                                          const TensorMap&);

namespace {

// Whether `perm` lists each of `n` axes once.
bool is_permutation(std::span<const std::uint64_t> perm, std::size_t n) {
  if (perm.size() != n) return false;
  std::vector<bool> seen(n, false);
  for (const std::uint64_t a : perm) {
    if (a >= n || seen[a]) return false;
    seen[a] = true;
  }
  return true;
}

// A long permute of plain elements in parts on the pool: the result cut
// along its first axis longer than 1 into ranges, each copied from the
// permuted input on its own, so that every element lands where the tensor
// layer's permute puts it. None where the tensor layer moves them (another
// layout, a packed or boolean type, a short tensor, a permutation it
// refuses).
template <typename T>
std::optional<Result<Buffer>> permuted_in_parts(const Tensor& input,
                                                std::span<const std::uint64_t> perm) {
  const std::optional<std::span<const T>> elements = dense_elements<T>(input);
  if (!elements || elements->size() < 2 * npu_utils::kCheapPart) return std::nullopt;
  const std::vector<std::uint64_t> sizes = input.shape().sizes();
  npu_ir_common::TensorShape moved = input.shape();
  if (!is_permutation(perm, sizes.size()) || !moved.permute(perm)) return std::nullopt;
  const std::vector<std::size_t> in_shape(sizes.begin(), sizes.end());
  const std::vector<std::size_t> positions(perm.begin(), perm.end());
  const auto source = npu_utils::nd::View<T>::from_shape(*elements, in_shape);
  if (!source) return std::nullopt;
  const npu_utils::nd::View<T> permuted = source->permuted_axes(positions);
  std::vector<std::size_t> out_shape(permuted.shape().begin(), permuted.shape().end());
  // Axes of size 1 ahead of it keep every range whole.
  std::size_t axis = 0;
  while (out_shape[axis] == 1) ++axis;
  const std::size_t row = elements->size() / out_shape[axis];
  Result<Buffer> result = result_for_overwrite(elements->size() * sizeof(T));
  if (!result) return result;
  T* out = reinterpret_cast<T*>(result->as_mut_slice().data());
  npu_utils::for_each_part(
      elements->size(), row, npu_utils::kCheapPart, [&](std::size_t first, std::size_t end) {
        std::vector<std::size_t> part = out_shape;
        part[axis] = (end - first) / row;
        const auto from = permuted.slice_axis(
            axis, npu_utils::nd::SliceRange::range(static_cast<std::int64_t>(first / row),
                                                   static_cast<std::int64_t>(end / row)));
        auto to = npu_utils::nd::ViewMut<T>::from_shape(std::span(out + first, end - first), part);
        // Both views are of the part's shape: neither can fail.
        if (!to || !to->assign(from))
          npu_utils::invariant_failed("a permuted part does not fit its place in the result");
      });
  return result;
}

}  // namespace

Result<Buffer> calculate_permute(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Permute>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  std::optional<Result<Buffer>> parts;
  switch (input->element_type().kind()) {
    case npu_ir_common::ElementKind::Float32:
    case npu_ir_common::ElementKind::Int32:
      parts = permuted_in_parts<std::int32_t>(*input, op.perm);
      break;
    default:
      break;
  }
  if (parts) return std::move(*parts);
  Tensor copy = *input;
  TRY(copy.permute(op.perm));
  return copy.buffer();
}

}  // namespace npu_executor
