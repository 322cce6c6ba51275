// ReduceL1, ReduceL2 and ReduceSum: sums over a list of axes, each reduced
// axis kept with size 1. Float32 sums in f32 axis by axis in list order;
// 8-bit sums in 32-bit integers (ReduceL1, ReduceSum) or f32 over the
// dequantised values (ReduceL2).
#include <optional>
#include <string_view>
#include <vector>

#include "npu-alu/src/kernels/accumulate.h"
#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-alu/src/kernels/float_maps.h"
#include "npu-alu/src/kernels/lane_kernels.h"
#include "npu-alu/src/kernels/requantize_maps.h"
#include "npu-alu/src/quantization/operand_maps.h"
#include "npu-alu/src/requant_params.h"
#include "npu-executor-common/src/operator/calculate/reduction/reduction_arms.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-utils/src/ndarray/reduce.h"
#include "npu-utils/src/printed.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::AxisIndex;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

namespace {

// The listed positions, each below the input's rank.
Result<std::vector<std::size_t>> reduce_positions(std::span<const AxisIndex> axes, std::size_t ndim,
                                                  std::string_view kind) {
  std::vector<std::size_t> positions;
  positions.reserve(axes.size());
  for (const AxisIndex a : axes) {
    if (a.position() >= ndim)
      return npu_utils::fail("{} reduces axis {} of an input with {} axes", kind, a.position(),
                             ndim);
    positions.push_back(a.position());
  }
  return positions;
}

// f32 sums along each position in list order, every axis kept with size 1.
Result<Array<float>> sum_axes_f32(Array<float> values, std::span<const std::size_t> positions) {
  for (const std::size_t p : positions) values = TRY(npu_alu::fold_sum_f32(values.view(), p));
  return values;
}

// Wrapping 32-bit sums over the listed positions, every axis kept with size
// 1, and the number of elements summed into each result.
struct IntegerSums {
  Array<std::int32_t> sums;
  std::uint64_t count = 1;
};
Result<IntegerSums> sum_axes_i32(const Array<std::int32_t>& values,
                                 std::span<const std::size_t> positions) {
  std::vector<std::size_t> kept(values.shape().begin(), values.shape().end());
  std::uint64_t count = 1;
  for (const std::size_t p : positions) {
    count *= kept[p];
    kept[p] = 1;
  }
  Array<std::int32_t> sums =
      npu_utils::nd::fold_axes<std::int32_t>(values, positions, 0, npu_alu::add_u32);
  return IntegerSums{TRY(std::move(sums).into_shape(kept)), count};
}

// The zero point and scale of a per-tensor quantised type.
Result<std::pair<std::int32_t, double>> per_tensor(const npu_ir_common::ElementType& type,
                                                   std::string_view kind) {
  if (!type.is_per_tensor_quantized())
    return npu_utils::fail("{} needs per-tensor quantised types, not {}", kind,
                           npu_utils::debug(type));
  return type.zero_point_and_scale();
}

enum class Norm { L1, L2 };

Result<Buffer> float_norm(const Tensor& input, std::span<const std::size_t> positions, Norm norm) {
  const Array<float> x = TRY(input.to_array<float>());
  if (norm == Norm::L1)
    return npu_ir_common::Buffer::from_array(
        TRY(sum_axes_f32(npu_alu::abs_f32(x.view()), positions)));
  const Array<float> sums = TRY(sum_axes_f32(npu_alu::square_f32(x.view()), positions));
  return npu_ir_common::Buffer::from_array(npu_alu::sqrt_f32(sums.view()));
}

// Magnitudes about the input's zero point summed in 32-bit integers, then
// rescaled into the output: the sums carry no zero point, so only the
// output's is applied.
template <typename T>
Result<Buffer> quantized_l1(const Tensor& input, const Tensor& output,
                            std::span<const std::size_t> positions) {
  const auto [zi, si] = TRY(per_tensor(input.element_type(), "ReduceL1"));
  const auto [zo, so] = TRY(per_tensor(output.element_type(), "ReduceL1"));
  const npu_alu::RequantParams params = TRY(npu_alu::RequantParams::create(0, zo, si, so));
  const Array<std::int32_t> magnitudes = npu_alu::abs_diff_zero_point(TRY(input.view<T>()), zi);
  const IntegerSums s = TRY(sum_axes_i32(magnitudes, positions));
  return npu_ir_common::Buffer::from_array(
      npu_alu::requantize_map<std::int32_t, T>(s.sums.view(), params));
}

// The dequantised values squared and summed in f32, the root quantised into
// the output.
Result<Buffer> quantized_l2(const Tensor& input, Tensor output,
                            std::span<const std::size_t> positions) {
  const Array<double> x = TRY(input.to_f64_array());
  const Array<float> sums = TRY(sum_axes_f32(npu_alu::square_to_f32(x.view()), positions));
  TRY(output.assign_f64_array(npu_alu::sqrt_to_f64(sums.view())));
  return output.buffer();
}

// Codes summed in 32-bit integers; the input zero point of every summed
// element and the scale ratio applied once per sum.
template <typename T>
Result<Buffer> reduce_sum(const Tensor& input, const Tensor& output,
                          std::span<const std::size_t> positions) {
  const Array<std::int32_t> codes = npu_alu::widen_to_i32(TRY(input.aligned_view<T>()));
  const IntegerSums s = TRY(sum_axes_i32(codes, positions));
  // The quantisations are read once the sums stand.
  const auto [zi, si] = TRY(per_tensor(input.element_type(), "ReduceSum"));
  const auto [zo, so] = TRY(per_tensor(output.element_type(), "ReduceSum"));
  const double g = si / so;
  const npu_alu::SumRequantisation params{
      g, (g * -static_cast<double>(zi)) * static_cast<double>(s.count), zo};
  return npu_ir_common::Buffer::from_array(npu_alu::requantize_sum<T>(s.sums.view(), params));
}

// The input and output of a reduction, and the element kind they share:
// Float32, Uint8 or Int8, or nothing for any other pair.
struct ReduceTensors {
  const Tensor* input;
  const Tensor* output;
  std::optional<ElementKind> kind;
};

template <typename K>
Result<ReduceTensors> reduce_tensors(const K& op, const TensorMap& tensors) {
  ReduceTensors t{TRY(tensors.get(op.input)), TRY(tensors.get(op.output)), std::nullopt};
  const ElementKind in = t.input->element_type().kind();
  if (in == t.output->element_type().kind() &&
      (in == ElementKind::Float32 || in == ElementKind::Uint8 || in == ElementKind::Int8))
    t.kind = in;
  return t;
}

}  // namespace

Result<Buffer> calculate_reduce_l1(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::ReduceL1>(option);
  const ReduceTensors t = TRY(reduce_tensors(op, tensors));
  if (!t.kind) return npu_utils::fail("not implemented: ReduceL1");
  const auto positions = TRY(reduce_positions(op.axes, t.input->shape().ndim(), "ReduceL1"));
  switch (*t.kind) {
    case ElementKind::Float32:
      return float_norm(*t.input, positions, Norm::L1);
    case ElementKind::Uint8:
      return quantized_l1<std::uint8_t>(*t.input, *t.output, positions);
    default:
      return quantized_l1<std::int8_t>(*t.input, *t.output, positions);
  }
}

Result<Buffer> calculate_reduce_l2(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::ReduceL2>(option);
  const ReduceTensors t = TRY(reduce_tensors(op, tensors));
  if (!t.kind) return npu_utils::fail("not implemented: ReduceL2");
  const auto positions = TRY(reduce_positions(op.axes, t.input->shape().ndim(), "ReduceL2"));
  switch (*t.kind) {
    case ElementKind::Float32:
      return float_norm(*t.input, positions, Norm::L2);
    default:
      return quantized_l2(*t.input, *t.output, positions);
  }
}

Result<Buffer> calculate_reduce_sum(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::ReduceSum>(option);
  const ReduceTensors t = TRY(reduce_tensors(op, tensors));
  if (!t.kind)
    return npu_utils::fail("not implemented: ({}, {})", npu_utils::debug(t.input->element_type()),
                           npu_utils::debug(t.output->element_type()));
  const auto positions = TRY(reduce_positions(op.axes, t.input->shape().ndim(), "ReduceSum"));
  switch (*t.kind) {
    case ElementKind::Float32:
      return npu_ir_common::Buffer::from_array(
          TRY(sum_axes_f32(TRY(t.input->to_aligned_array<float>()), positions)));
    case ElementKind::Uint8:
      return reduce_sum<std::uint8_t>(*t.input, *t.output, positions);
    default:
      return reduce_sum<std::int8_t>(*t.input, *t.output, positions);
  }
}

}  // namespace npu_executor
