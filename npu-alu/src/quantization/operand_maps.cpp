// The convolution operand maps, on top of the kernels' own widening.
#include "npu-alu/src/quantization/operand_maps.h"

#include "npu-alu/src/quantization/conv_support.h"

namespace npu_alu {

using npu_utils::nd::Array;
using npu_utils::nd::View;

template <typename T>
Array<std::int32_t> widen_to_i32(View<T> operand) {
  return subtract_zero_point(operand, 0);
}

template <typename T>
Array<std::int32_t> subtract_zero_point(View<T> operand, std::int32_t zero_point) {
  return Array<std::int32_t>::adopt(operand.shape(), conv_detail::widen(operand, zero_point));
}

npu_utils::Result<Array<std::int32_t>> subtract_channel_zero_point(
    View<std::int32_t> slice, std::span<const std::int32_t> zero_points, std::size_t channel) {
  if (slice.is_empty()) return Array<std::int32_t>::zeros(slice.shape());
  if (channel >= zero_points.size())
    return npu_utils::fail("channel {} has no filter zero point among {}", channel,
                           zero_points.size());
  return Array<std::int32_t>::adopt(slice.shape(), conv_detail::widen(slice, zero_points[channel]));
}

template Array<std::int32_t> widen_to_i32<std::uint8_t>(View<std::uint8_t>);
template Array<std::int32_t> widen_to_i32<std::int8_t>(View<std::int8_t>);
template Array<std::int32_t> subtract_zero_point<std::uint8_t>(View<std::uint8_t>, std::int32_t);
template Array<std::int32_t> subtract_zero_point<std::int8_t>(View<std::int8_t>, std::int32_t);

}  // namespace npu_alu
