// Range-quantised LeakyRelu outputs, one element at a time.
#include "npu-executor-common/src/operator/calculate/elementwise/range_quantized_element.h"

#include <optional>

#include "npu-ir-common/src/quantization.h"
#include "npu-utils/src/numbers/quantize.h"
#include "npu-utils/src/printed.h"

namespace npu_executor {

// Turns f64 results into u8 or i8 codes, looking the range up anew at each position. The array
// form calls the element form once per index and carries the first error out of the fill through a
// captured optional. Both are templates defined here, so other sources can link only to the
// instantiations at the end.
template <typename T>
npu_utils::Result<T> range_quantized_element(std::span<const std::size_t> index,
                                             const npu_ir_common::ElementType& element_type,
                                             std::span<const std::size_t> shape,
                                             const npu_utils::nd::Array<double>& values) {
  const npu_ir_common::QuantizationParameter range =
      TRY(element_type.quantization_parameter_at(shape, index));
  // For u8, a range of -1 to 1.55 gives scale 2.55 / 255 = 0.01 and zero point 0 - (-100) = 100;
  // for i8 the zero point is -128 + 100 = -28.
  const auto [zero_point, scale] =
      npu_ir_common::QuantizationParameter::zero_point_and_scale<T>(range.min, range.max);
  if (!npu_utils::is_valid_scale(scale))
    return npu_utils::fail("abnormal scale: {}", npu_utils::display_f64(scale));
  return npu_utils::quantize<T>(values.at(index), zero_point, scale);
}

template <typename T>
npu_utils::Result<npu_utils::nd::Array<T>> range_quantized_array(
    const npu_ir_common::ElementType& element_type, std::span<const std::size_t> shape,
    const npu_utils::nd::Array<double>& values) {
  // The fill callback must return a T and cannot return an error, so the error is kept here.
  std::optional<npu_utils::Error> failure;
  auto out = npu_utils::nd::Array<T>::from_fn(shape, [&](std::span<const std::size_t> index) {
    // After a failure the remaining positions take a placeholder zero, which keeps a later error
    // from replacing the first.
    if (failure) return T{};
    npu_utils::Result<T> code = range_quantized_element<T>(index, element_type, shape, values);
    if (code) return *code;
    failure = std::move(code).error();
    return T{};
  });
  // Must precede the return of the array, whose placeholder zeros would otherwise pass for real
  // codes.
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

// Another T needs its own instantiation of both templates, or its callers fail to link.
template npu_utils::Result<std::uint8_t> range_quantized_element<std::uint8_t>(
    std::span<const std::size_t>, const npu_ir_common::ElementType&, std::span<const std::size_t>,
    const npu_utils::nd::Array<double>&);
template npu_utils::Result<std::int8_t> range_quantized_element<std::int8_t>(
    std::span<const std::size_t>, const npu_ir_common::ElementType&, std::span<const std::size_t>,
    const npu_utils::nd::Array<double>&);
template npu_utils::Result<npu_utils::nd::Array<std::uint8_t>> range_quantized_array<std::uint8_t>(
    const npu_ir_common::ElementType&, std::span<const std::size_t>,
    const npu_utils::nd::Array<double>&);
template npu_utils::Result<npu_utils::nd::Array<std::int8_t>> range_quantized_array<std::int8_t>(
    const npu_ir_common::ElementType&, std::span<const std::size_t>,
    const npu_utils::nd::Array<double>&);

}  // namespace npu_executor
