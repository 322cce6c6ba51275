// L1Normalization and L2Normalization: the axis moved last, every row along
// it divided by its norm, the axis moved back.
#include <cmath>
#include <string_view>
#include <vector>

#include "npu-alu/src/quantization/normalize.h"
#include "npu-alu/src/tensor/pad_axis.h"
#include "npu-executor-common/src/operator/calculate/normalization/normalization_arms.h"
#include "npu-utils/src/ndarray/row_major_vec.h"
#include "npu-utils/src/permutation.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::AxisSet;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::to_row_major_vec;

namespace {

// Every whole chunk of `d` values divided by the in-order f32 sum of its
// magnitudes; a trailing partial chunk is left as it is.
void normalize_chunks_l1(std::span<float> x, std::size_t d) {
  for (std::size_t at = 0; at + d <= x.size(); at += d) {
    const std::span<float> row = x.subspan(at, d);
    float s = 0.0f;
    for (const float v : row) s += std::fabs(v);
    for (float& v : row) v = v / s;
  }
}

// The same with the root of the in-order f32 sum of squares.
void normalize_chunks_l2(std::span<float> x, std::size_t d) {
  for (std::size_t at = 0; at + d <= x.size(); at += d) {
    const std::span<float> row = x.subspan(at, d);
    float s = 0.0f;
    for (const float v : row) s += v * v;
    s = std::sqrt(s);
    for (float& v : row) v = v / s;
  }
}

// The array's elements with axes `swap` exchanged (its own inverse), in
// row-major order.
template <typename T>
std::vector<T> swapped_back(const Array<T>& a, std::span<const std::size_t> swap) {
  return to_row_major_vec(a.view().permuted_axes(swap));
}

template <typename T>
Result<Buffer> normalize_quantized(const Tensor& permuted, const Tensor& input,
                                   const Tensor& output, std::span<const std::size_t> swap, int p) {
  Array<T> values = p == 1 ? TRY(permuted.to_array<T>()) : TRY(permuted.to_aligned_array<T>());
  const Array<T> result = TRY(npu_alu::quantized_normalize<T>(
      std::move(values), input.element_type().zero_point(), output.element_type().zero_point(),
      static_cast<std::uint64_t>(p)));
  return Buffer::from_vec(swapped_back(result, swap));
}

Result<Buffer> lp_normalization(const TensorMap& tensors, npu_ir_common::TensorIndex input_index,
                                npu_ir_common::TensorIndex output_index, std::uint64_t axis,
                                int p) {
  const Tensor* input = TRY(tensors.get(input_index));
  const Tensor* output = TRY(tensors.get(output_index));
  const ElementKind in = input->element_type().kind();
  const ElementKind out = output->element_type().kind();
  const bool served = in == out && (in == ElementKind::Float32 || in == ElementKind::Uint8 ||
                                    in == ElementKind::Int8);
  if (!served && p == 1 && in == out && in == ElementKind::Bfloat16)
    return npu_utils::fail("not implemented: L1Normalization");
  if (!served)
    return npu_utils::fail("not implemented: calculate {}",
                           p == 1 ? "L1Normalization" : "L2Normalization");
  const std::size_t n = input->shape().ndim();
  if (axis >= n)
    return npu_utils::fail("normalization axis {} is beyond the input's {} axes", axis, n);
  std::vector<std::size_t> swap = npu_utils::axis_range(n);
  std::swap(swap[axis], swap[n - 1]);
  const std::vector<std::uint64_t> perm(swap.begin(), swap.end());
  Tensor permuted = *input;
  TRY(permuted.permute(perm));
  if (in == ElementKind::Float32) {
    Array<float> x = TRY(permuted.to_array<float>());
    const std::size_t d = x.shape().empty() ? 1 : x.shape().back();
    if (d == 0) return npu_utils::fail("chunks cannot have a size of zero");
    (p == 1 ? normalize_chunks_l1 : normalize_chunks_l2)(x.as_mut_span(), d);
    return Buffer::from_vec(swapped_back(x, swap));
  }
  if (in == ElementKind::Uint8)
    return normalize_quantized<std::uint8_t>(permuted, *input, *output, swap, p);
  return normalize_quantized<std::int8_t>(permuted, *input, *output, swap, p);
}

// The lowered activation's positions (height, width, batch, height outer),
// each a row of all its channels (channel outer, channel), normalised in
// integer arithmetic; each channel group padded back with zeros.
template <typename T>
Result<Buffer> low_level_l2_normalize(const Tensor& input, std::int32_t output_zero_point) {
  const npu_utils::nd::View<T> view = TRY(input.view<T>());
  const auto* lowered = TRY(input.shape().as_lowered_activation());
  const AxisSet rows_last{Axis::Height,      Axis::Width,        Axis::Batch,
                          Axis::HeightOuter, Axis::ChannelOuter, Axis::Channel};
  const AxisSet axes = lowered->axes();
  const auto to_rows = TRY(npu_ir_common::check_compatible(axes, rows_last));
  const auto from_rows = TRY(npu_ir_common::check_compatible(rows_last, axes));
  if (view.ndim() != to_rows.size())
    return npu_utils::fail("a lowered activation of {} axes viewed with {}", to_rows.size(),
                           view.ndim());
  const Array<T> ordered = view.permuted_axes(to_rows).to_owned();
  const auto sizes = ordered.shape();
  const std::size_t co = sizes[4], c = sizes[5];
  const std::size_t aligned = lowered->aligned_channel();
  if (aligned < c) return npu_utils::fail("aligned channel {} below the channel {}", aligned, c);
  const std::size_t r = sizes[0] * sizes[1] * sizes[2] * sizes[3];
  const std::array<std::size_t, 2> rows{r, co * c};
  Array<T> values = TRY(Array<T>::from_vec(rows, to_row_major_vec(ordered.view())));
  values = TRY(npu_alu::quantized_normalize<T>(std::move(values), input.element_type().zero_point(),
                                               output_zero_point, 2));
  const std::array<std::size_t, 2> groups{r * co, c};
  const auto grouped = TRY(values.view().into_shape(groups));
  const Array<T> padded = TRY(npu_alu::pad_axis<T>(grouped, 1, 0, aligned - c, T{0}));
  const std::array<std::size_t, 6> full{sizes[0], sizes[1], sizes[2], sizes[3], co, aligned};
  const auto restored = TRY(padded.view().into_shape(full));
  return Buffer::from_vec(to_row_major_vec(restored.permuted_axes(from_rows)));
}

}  // namespace

Result<Buffer> calculate_low_level_l2_normalization(const OperatorOption& option,
                                                    const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelL2Normalization>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const ElementKind in = input->element_type().kind();
  const ElementKind out = output->element_type().kind();
  if (in == out && in == ElementKind::Uint8)
    return low_level_l2_normalize<std::uint8_t>(*input, output->element_type().zero_point());
  if (in == out && in == ElementKind::Int8)
    return low_level_l2_normalize<std::int8_t>(*input, output->element_type().zero_point());
  return npu_utils::fail("not implemented: LowLevelL2Normalization");
}

Result<Buffer> calculate_l1_normalization(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::L1Normalization>(option);
  return lp_normalization(tensors, op.input, op.output, op.axis, 1);
}

Result<Buffer> calculate_l2_normalization(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::L2Normalization>(option);
  return lp_normalization(tensors, op.input, op.output, op.axis, 2);
}

}  // namespace npu_executor
