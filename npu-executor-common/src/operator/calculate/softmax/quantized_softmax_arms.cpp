// QuantizedSoftmax: the device's integer softmax on an ordinary layout.
#include "npu-alu/src/quantization/softmax.h"
#include "npu-executor-common/src/operator/calculate/softmax/softmax_arms.h"
#include "npu-utils/src/ndarray/shape_error.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
using npu_utils::nd::View;

namespace {

// The one-axis exponent table of a softmax as Int32 values.
Result<View<std::int32_t>> exponent_table(const Tensor& table) {
  const View<std::int32_t> view = TRY(table.aligned_view<std::int32_t>());
  if (view.ndim() != 1)
    return npu_utils::nd::fail_shape(npu_utils::nd::ShapeErrorKind::IncompatibleShape);
  return view;
}

template <typename T>
Result<Buffer> table_softmax(const Tensor& input, const Tensor& table) {
  const std::vector<std::uint64_t> sizes = input.shape().sizes();
  if (sizes.size() < 4)
    return npu_utils::fail(
        "QuantizedSoftmax reads its row length from axis 3, but the input has {} axes",
        sizes.size());
  TRY(input.element_type().try_quantization_range());
  const std::uint64_t fraction_bits = input.element_type().softmax_shift(sizes[3]);
  auto values = TRY(input.to_aligned_array<T>());
  const View<std::int32_t> entries = TRY(exponent_table(table));
  const auto result =
      TRY(npu_alu::quantized_softmax<T>(std::move(values), entries, fraction_bits, 0));
  return Buffer::from_slice(result.as_span());
}

}  // namespace

Result<Buffer> calculate_quantized_softmax(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::QuantizedSoftmax>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const ElementKind in = input->element_type().kind();
  const ElementKind out = output->element_type().kind();
  if (in == out && in == ElementKind::Uint8)
    return table_softmax<std::uint8_t>(*input, *TRY(tensors.get(op.table)));
  if (in == out && in == ElementKind::Int8)
    return table_softmax<std::int8_t>(*input, *TRY(tensors.get(op.table)));
  return npu_utils::fail("not implemented: QuantizedSoftmax");
}

}  // namespace npu_executor
