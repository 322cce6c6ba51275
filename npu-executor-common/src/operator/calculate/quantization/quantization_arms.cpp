// The quantisation and cast arms.
#include "npu-executor-common/src/operator/calculate/quantization/quantization_arms.h"

#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-alu/src/quantization/operand_maps.h"
#include "npu-executor-common/src/operator/calculate/requantize.h"

namespace npu_executor {

using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;

template <typename K>
Result<Buffer> calculate_quantize(const npu_ir::OperatorOption& option, const TensorMap& tensors) {
  const K& op = kind_record<K>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const npu_ir_common::Clipping none = npu_ir_common::Clipping::unbounded();
  return requantize_tensor(*input, *output, none.min, none.max);
}

template <typename K>
Result<Buffer> calculate_requantize(const npu_ir::OperatorOption& option,
                                    const TensorMap& tensors) {
  const K& op = kind_record<K>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  return requantize_tensor(*input, *output, op.clipping.min, op.clipping.max);
}

template Result<Buffer> calculate_quantize<npu_ir::op::Quantize>(const npu_ir::OperatorOption&,
                                                                 const TensorMap&);
template Result<Buffer> calculate_quantize<npu_ir::op::Dequantize>(const npu_ir::OperatorOption&,
                                                                   const TensorMap&);
template Result<Buffer> calculate_requantize<npu_ir::op::Requantize>(const npu_ir::OperatorOption&,
                                                                     const TensorMap&);
template Result<Buffer> calculate_requantize<npu_ir::op::LowLevelRequantize>(
    const npu_ir::OperatorOption&, const TensorMap&);

namespace {

// The one output type each input type converts to.
ElementKind cast_target(ElementKind input) {
  switch (input) {
    case ElementKind::Int8:
    case ElementKind::Int4:
      return ElementKind::Int32;
    default:
      return ElementKind::Float32;
  }
}

template <typename A>
Result<Buffer> written(Tensor result, const npu_utils::nd::Array<A>& values) {
  TRY(result.assign_array(values));
  return result.buffer();
}

}  // namespace

Result<Buffer> calculate_cast(const npu_ir::OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Cast>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const ElementKind from = input->element_type().kind();
  const ElementKind to = output->element_type().kind();
  const bool supported = from == ElementKind::Int8 || from == ElementKind::Int4 ||
                         from == ElementKind::Bfloat16 || from == ElementKind::Float8e4m3 ||
                         from == ElementKind::Float8e5m2;
  if (!supported)
    return npu_utils::fail("not yet implemented: Cast: {} -> {}", input->element_type(),
                           output->element_type());
  if (to != cast_target(from))
    return npu_utils::fail("not yet implemented: Cast: {}", output->element_type());
  Tensor result = *output;
  switch (from) {
    case ElementKind::Int8:
      return written(std::move(result), npu_alu::widen_to_i32(TRY(input->view<std::int8_t>())));
    case ElementKind::Int4: {
      const auto values = TRY(input->unpack_int4_array());
      return written(std::move(result), npu_alu::widen_i4_to_i32(values.view()));
    }
    case ElementKind::Bfloat16:
      return written(std::move(result),
                     npu_alu::widen_bf16_to_f32(TRY(input->view<npu_utils::bf16>())));
    case ElementKind::Float8e4m3:
      return written(std::move(result),
                     npu_alu::widen_f8_e4_to_f32(TRY(input->view<npu_utils::f8_e4>())));
    default:
      return written(std::move(result),
                     npu_alu::widen_f8_e5_to_f32(TRY(input->view<npu_utils::f8_e5>())));
  }
}

}  // namespace npu_executor
