// Gemm: the float form step by step in the element type, the quantised
// form through f32, and the arm.
#include <limits>
#include <vector>

#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-executor-common/src/operator/calculate/elementwise/binary_bodies.h"
#include "npu-executor-common/src/operator/calculate/matmul/matmul_arms.h"
#include "npu-executor-common/src/operator/calculate/requantize.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/printed.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_ir_common::TensorShape;
using npu_ir_common::UnlabeledShape;
using npu_utils::Result;

namespace {

// The axes swapped; an operand of another axis count is the permutation's
// own error.
Result<void> transpose(Tensor& t) {
  return t.permute({1, 0});
}

// A rank-0 tensor of one value.
template <typename T>
Result<Tensor> scalar_of(T value, const ElementType& type) {
  // With no axes the shape holds exactly one element, which broadcasts against a tensor of any
  // sizes. T must be the host type of the given element type, since the vector's bytes become the
  // storage.
  return Tensor::create(UnlabeledShape{}, type, Buffer::from_vec(std::vector<T>{value}));
}

// f32 values of an 8-bit tensor, dequantised with its own parameters and
// narrowed to nearest.
Result<Tensor> dequantised(const Tensor& t) {
  const npu_utils::nd::Array<double> values = TRY(t.to_f64_array());
  return Tensor::create(
      t.shape(), ElementType::float32(),
      npu_ir_common::Buffer::from_array(npu_alu::narrow_f64_to_f32(values.view())));
}

// Compares kinds only, so tensors whose quantisation parameters differ still match.
bool all_kind(ElementKind kind, std::initializer_list<const Tensor*> tensors) {
  for (const Tensor* t : tensors)
    if (t->element_type().kind() != kind) return false;
  return true;
}

}  // namespace

// The body is defined here and not in the header, so another source file can only link to the
// types instantiated below it.
template <typename T>
Result<Buffer> gemm_product(const Tensor& lhs, const Tensor& rhs, const Tensor& bias,
                            const Tensor& output, bool trans_a, T alpha, T beta, bool trans_b,
                            ProductRoute route) {
  // Local tensors carry the intermediate results: y takes the product and then its scaled form, c
  // the scaled bias, while the caller's tensors keep their buffers.
  Tensor a = lhs, b = rhs, c = bias, y = output;
  if (trans_a) TRY(transpose(a));
  // A transposed b is the convolution's filter as it lies, or the batched
  // products' b read through its strides (not copied into the other layout
  // every run: a constant weight's bytes do not move).
  const bool b_in_place = trans_b && b.shape().ndim() == 2;
  // Reached only when b does not have two axes, where the permutation fails and ends the call. A
  // two-axis b is left alone and the flag passed to the product instead: stored as [5, 3], it is
  // read as K = 3 by N = 5.
  if (trans_b && !b_in_place) TRY(transpose(b));
  const Buffer product = route == ProductRoute::Convolution
                             ? TRY(matmul_as_conv2d(a, b, y, b_in_place))
                             : TRY(batched_matmul(a, b, b_in_place));
  // The batched route returns its bytes as [P, M, N] without having seen y. From here on they are
  // read under the output's own shape and type.
  TRY(y.set_buffer(product));
  // Each scalar takes the type of the tensor it came with, b for alpha and c for beta, so both
  // factors of a multiplication have the same element type.
  const Tensor alpha_t = TRY(scalar_of(alpha, b.element_type()));
  TRY(y.set_buffer(TRY(broadcast_binary(BinaryOp::Mul, y, alpha_t, y))));
  const Tensor beta_t = TRY(scalar_of(beta, c.element_type()));
  // Scaled in its own shape, before any broadcasting: a bias of [N] costs N multiplications and
  // not M x N. The addition below then spreads it over y. For one element with product 6, alpha
  // 0.5, C 4 and beta 2, y is 3, c is 8 and the result 11.
  TRY(c.set_buffer(TRY(broadcast_binary(BinaryOp::Mul, c, beta_t, c))));
  return broadcast_binary(BinaryOp::Add, y, c, y);
}

template Result<Buffer> gemm_product<float>(const Tensor&, const Tensor&, const Tensor&,
                                            const Tensor&, bool, float, float, bool, ProductRoute);
template Result<Buffer> gemm_product<npu_utils::bf16>(const Tensor&, const Tensor&, const Tensor&,
                                                      const Tensor&, bool, npu_utils::bf16,
                                                      npu_utils::bf16, bool, ProductRoute);

// The arm below reaches this overload only when all four tensors share one 8-bit kind, so C is
// 8-bit here too, not Int32.
Result<Buffer> calculate_gemm(const Tensor& lhs, const Tensor& rhs, const Tensor& bias,
                              const Tensor& output, bool trans_a, float alpha, float beta,
                              bool trans_b, ProductRoute route) {
  const Tensor a = TRY(dequantised(lhs));
  const Tensor b = TRY(dequantised(rhs));
  const Tensor c = TRY(dequantised(bias));
  // Has the output's shape but Float32 elements and no storage: it tells gemm_product what to
  // produce, then receives the bytes so that they can be requantised.
  Tensor y = Tensor::without_buffer(output.shape(), ElementType::float32());
  TRY(y.set_buffer(TRY(gemm_product<float>(a, b, c, y, trans_a, alpha, beta, trans_b, route))));
  // Infinite bounds mean that no finite value is clipped before it is quantised with the output's
  // parameters.
  return requantize_tensor(y, output, -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::infinity());
}

Result<Buffer> calculate_gemm(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Gemm>(option);
  const Tensor* lhs = TRY(tensors.get(op.lhs));
  const Tensor* rhs = TRY(tensors.get(op.rhs));
  const Tensor* bias = TRY(tensors.get(op.bias));
  const Tensor* output = TRY(tensors.get(op.output));
  // Chosen before the element types are compared, so an output without axes reports that error
  // first, whatever the types are.
  const ProductRoute route = TRY(gemm_route(output->shape()));
  const ElementKind kind = lhs->element_type().kind();
  if (all_kind(kind, {rhs, bias, output})) {
    switch (kind) {
      case ElementKind::Float32:
        return gemm_product<float>(*lhs, *rhs, *bias, *output, op.trans_a, op.alpha, op.beta,
                                   op.trans_b, route);
      case ElementKind::Bfloat16:
        // Alpha and beta are converted once, up front, so the scaling runs in bf16 with already
        // rounded factors.
        return gemm_product<npu_utils::bf16>(*lhs, *rhs, *bias, *output, op.trans_a,
                                             npu_utils::bf16::from_f32(op.alpha),
                                             npu_utils::bf16::from_f32(op.beta), op.trans_b, route);
      case ElementKind::Uint8:
      case ElementKind::Int8:
        return calculate_gemm(*lhs, *rhs, *bias, *output, op.trans_a, op.alpha, op.beta, op.trans_b,
                              route);
      // Tensors that agree on an unsupported kind end in the same error as tensors that disagree.
      default:
        break;
    }
  }
  return npu_utils::fail(
      "incompatible element types: ({}, {}, {}, {})", npu_utils::debug(lhs->element_type()),
      npu_utils::debug(rhs->element_type()), npu_utils::debug(bias->element_type()),
      npu_utils::debug(output->element_type()));
}

}  // namespace npu_executor
