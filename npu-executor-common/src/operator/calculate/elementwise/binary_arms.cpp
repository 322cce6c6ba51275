// The binary arithmetic arms (Add, Sub, Mul, Div and the low-level Add, Sub
// and Mul), Pow and LeakyRelu.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-alu/src/kernels/lane_kernels.h"
#include "npu-alu/src/kernels/unary_maps.h"
#include "npu-alu/src/unary_values.h"
#include "npu-executor-common/src/operator/calculate/broadcast_operand.h"
#include "npu-executor-common/src/operator/calculate/elementwise/binary_bodies.h"
#include "npu-executor-common/src/operator/calculate/elementwise/elementwise_arms.h"
#include "npu-executor-common/src/operator/calculate/elementwise/range_quantized_element.h"
#include "npu-executor-common/src/operator/calculate/operator_output.h"
#include "npu-executor-common/src/operator/calculate/requantize.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor/quantize_array.h"
#include "npu-utils/src/parallel/parallel_parts.h"
#include "npu-utils/src/printed.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

namespace {

enum class BinaryPath : std::uint8_t { Refused, Float, Quantized, Integer };

// The calculation of a (lhs, rhs, output) kind triple; the variants alone
// count, not the quantisation parameters. `int8_sum_to_int32` is the one row
// that separates Add from its low-level form.
BinaryPath binary_path(BinaryOp op, bool int8_sum_to_int32, ElementKind lhs, ElementKind rhs,
                       ElementKind out) {
  if (lhs != rhs) return BinaryPath::Refused;
  switch (lhs) {
    case ElementKind::Float32:
      if (out == ElementKind::Float32) return BinaryPath::Float;
      return out == ElementKind::Bfloat16 && op == BinaryOp::Add ? BinaryPath::Float
                                                                 : BinaryPath::Refused;
    case ElementKind::Bfloat16:
      return out == ElementKind::Bfloat16 ? BinaryPath::Float : BinaryPath::Refused;
    case ElementKind::Uint8:
      return out == ElementKind::Uint8 ? BinaryPath::Quantized : BinaryPath::Refused;
    case ElementKind::Int8:
      if (out == ElementKind::Int8) return BinaryPath::Quantized;
      if (out != ElementKind::Int32) return BinaryPath::Refused;
      if (op == BinaryOp::Sub || op == BinaryOp::Mul) return BinaryPath::Quantized;
      return op == BinaryOp::Add && int8_sum_to_int32 ? BinaryPath::Quantized : BinaryPath::Refused;
    case ElementKind::Int32:
      return (op == BinaryOp::Add || op == BinaryOp::Sub) &&
                     (out == ElementKind::Int32 || out == ElementKind::Int8)
                 ? BinaryPath::Integer
                 : BinaryPath::Refused;
    default:
      return BinaryPath::Refused;
  }
}

Result<Buffer> binary_arm(BinaryOp op, std::string_view kind, bool int8_sum_to_int32,
                          const Tensor& lhs, const Tensor& rhs, const Tensor& output) {
  switch (binary_path(op, int8_sum_to_int32, lhs.element_type().kind(), rhs.element_type().kind(),
                      output.element_type().kind())) {
    case BinaryPath::Float:
      return broadcast_binary(op, lhs, rhs, output);
    case BinaryPath::Quantized:
      return quantized_binary(op, lhs, rhs, output);
    case BinaryPath::Integer:
      return integer_binary(op, lhs, rhs, output);
    case BinaryPath::Refused:
      break;
  }
  return npu_utils::fail("not implemented: {}", kind);
}

template <typename K>
Result<Buffer> plain_binary(const OperatorOption& option, const TensorMap& tensors, BinaryOp op,
                            std::string_view kind) {
  const auto& rec = kind_record<K>(option);
  const Tensor* lhs = TRY(tensors.get(rec.lhs));
  const Tensor* rhs = TRY(tensors.get(rec.rhs));
  const Tensor* output = TRY(tensors.get(rec.output));
  return binary_arm(op, kind, false, *lhs, *rhs, *output);
}

// The low-level forms over lowered tensors: when the operands' shapes before
// lowering differ, each operand copy first keeps only the first element
// along the axes it was broadcast on; every path then computes on the
// copies.
template <typename K>
Result<Buffer> low_level_binary(const OperatorOption& option, const TensorMap& tensors, BinaryOp op,
                                std::string_view kind) {
  const auto& rec = kind_record<K>(option);
  Tensor lhs = *TRY(tensors.get(rec.lhs));
  Tensor rhs = *TRY(tensors.get(rec.rhs));
  const Tensor output = *TRY(tensors.get(rec.output));
  if (rec.original_lhs_shape != rec.original_rhs_shape) {
    TRY(slice_broadcast_operand(lhs, output, rec.original_lhs_shape, rec.original_output_shape));
    TRY(slice_broadcast_operand(rhs, output, rec.original_rhs_shape, rec.original_output_shape));
  }
  return binary_arm(op, kind, true, lhs, rhs, output);
}

// Both operands broadcast to their common shape, or "incompatible shapes:
// {}, {}" naming the two extent lists, the first operand's first.
Result<std::pair<View<double>, View<double>>> co_broadcast_or_error(const View<double>& a,
                                                                    const View<double>& b) {
  const auto common = npu_utils::nd::broadcast_shapes(a.shape(), b.shape());
  if (!common)
    return npu_utils::fail("incompatible shapes: {}, {}", npu_utils::display_list(a.shape()),
                           npu_utils::display_list(b.shape()));
  return std::pair{TRY(a.broadcast_to(common->span())), TRY(b.broadcast_to(common->span()))};
}

}  // namespace

Result<Buffer> calculate_low_level_add(const OperatorOption& option, const TensorMap& tensors) {
  return low_level_binary<npu_ir::op::LowLevelAdd>(option, tensors, BinaryOp::Add, "LowLevelAdd");
}

Result<Buffer> calculate_low_level_sub(const OperatorOption& option, const TensorMap& tensors) {
  return low_level_binary<npu_ir::op::LowLevelSub>(option, tensors, BinaryOp::Sub, "LowLevelSub");
}

Result<Buffer> calculate_low_level_mul(const OperatorOption& option, const TensorMap& tensors) {
  return low_level_binary<npu_ir::op::LowLevelMul>(option, tensors, BinaryOp::Mul, "LowLevelMul");
}

Result<Buffer> calculate_add(const OperatorOption& option, const TensorMap& tensors) {
  return plain_binary<npu_ir::op::Add>(option, tensors, BinaryOp::Add, "Add");
}

Result<Buffer> calculate_sub(const OperatorOption& option, const TensorMap& tensors) {
  return plain_binary<npu_ir::op::Sub>(option, tensors, BinaryOp::Sub, "Sub");
}

Result<Buffer> calculate_mul(const OperatorOption& option, const TensorMap& tensors) {
  return plain_binary<npu_ir::op::Mul>(option, tensors, BinaryOp::Mul, "Mul");
}

Result<Buffer> calculate_div(const OperatorOption& option, const TensorMap& tensors) {
  return plain_binary<npu_ir::op::Div>(option, tensors, BinaryOp::Div, "Div");
}

namespace {

// An f32 tensor to a power that is one integer from 0 to 16 (of no more
// axes than the base), into an f32 output of the base's layout: the bases
// copied into the result and raised there in parts, each value pow's as
// the path through f64 gives it. None where any of that does not hold (or
// a lookup fails: the path through f64 reports it).
std::optional<Result<Buffer>> integer_power(const npu_ir::op::Pow& op, const TensorMap& tensors) {
  const auto base = tensors.get(op.base);
  const auto power = tensors.get(op.power);
  const auto output = tensors.get(op.output);
  if (!base || !power || !output || !keeps_floats(**base, **output) ||
      (*power)->shape().ndim() > (*base)->shape().ndim())
    return std::nullopt;
  const auto p = (*power)->to_f64_array();
  if (!p || p->len() != 1 || !npu_alu::integer_power_served(*p->data())) return std::nullopt;
  const int n = static_cast<int>(*p->data());
  const std::span<const float> in = (*base)->buffer().as_typed_slice<float>();
  auto result = result_for_overwrite(in.size_bytes());
  if (!result) return result;
  const std::span<float> out = result->as_typed_mut_slice<float>();
  npu_utils::for_each_part(in.size(), 256, npu_utils::kCostlyPart,
                           [&](std::size_t first, std::size_t end) {
                             std::copy(in.begin() + first, in.begin() + end, out.begin() + first);
                             npu_alu::integer_power_in_place(out.subspan(first, end - first), n);
                           });
  return result;
}

}  // namespace

Result<Buffer> calculate_pow(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Pow>(option);
  if (auto raised = integer_power(op, tensors)) return std::move(*raised);
  const Array<double> base = TRY(TRY(tensors.get(op.base))->to_f64_array());
  const Array<double> power = TRY(TRY(tensors.get(op.power))->to_f64_array());
  const auto [b, p] = TRY(co_broadcast_or_error(base.view(), power.view()));
  Tensor copy = *TRY(tensors.get(op.output));
  TRY(copy.assign_f64_array(npu_alu::pow_elements(b, p)));
  return copy.buffer();
}

Result<Buffer> calculate_leaky_relu(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LeakyRelu>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  // An alpha a float holds (an ONNX attribute's) gives the f64 path's bytes
  // in float; any other stays with that path, as does what it refuses.
  const auto alpha = static_cast<float>(op.alpha);
  if (static_cast<double>(alpha) == op.alpha) {
    if (const auto out = tensors.get(op.output); out && keeps_floats(*input, **out)) {
      const std::span<const float> in = input->buffer().as_typed_slice<float>();
      Buffer result = TRY(Buffer::alloc_for_overwrite(in.size_bytes()));
      const std::span<float> values = result.as_typed_mut_slice<float>();
      npu_utils::for_each_part(in.size(), 1, npu_utils::kCheapPart,
                               [&](std::size_t first, std::size_t end) {
                                 npu_alu::leaky_relu_floats(in.subspan(first, end - first), alpha,
                                                            values.subspan(first, end - first));
                               });
      return result;
    }
  }
  Array<double> values = TRY(input->to_f64_array());
  npu_alu::leaky_relu(values, op.alpha);
  const Tensor* output = TRY(tensors.get(op.output));
  const auto& type = output->element_type();
  const ElementKind kind = type.kind();
  if (kind != ElementKind::Float32 && kind != ElementKind::Uint8 && kind != ElementKind::Int8)
    return npu_utils::fail("not implemented: {}", npu_ir_common::display_string(type));
  const std::vector<std::uint64_t> sizes = output->shape().unaligned_sizes();
  const std::vector<std::size_t> shape(sizes.begin(), sizes.end());
  if (!std::ranges::equal(shape, values.shape()))
    return npu_utils::fail("LeakyRelu needs an output of the input's sizes {}, got {}",
                           npu_utils::display_list(values.shape()), npu_utils::display_list(shape));
  if (kind == ElementKind::Float32)
    return npu_ir_common::Buffer::from_array(npu_alu::narrow_f64_to_f32(values.view()));
  // Each element quantised with the parameter that governs its position.
  if (kind == ElementKind::Uint8) {
    const auto q = TRY(range_quantized_array<std::uint8_t>(type, shape, values));
    return Buffer::from_slice(q.as_span());
  }
  const auto q = TRY(range_quantized_array<std::int8_t>(type, shape, values));
  return Buffer::from_slice(q.as_span());
}

}  // namespace npu_executor
