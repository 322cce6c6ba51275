// The convolution operand maps over the map frame.
#include "npu-alu/src/quantization/operand_maps.h"

#include "npu-utils/src/ndarray/map.h"

namespace npu_alu {

using npu_utils::nd::Array;
using npu_utils::nd::View;

namespace {

// x - offset in 32-bit wrapping arithmetic, x converted by value.
template <typename T>
struct Offset {
  std::int32_t offset;
  // The unsigned subtraction gives the wrapped result without signed overflow. An int8_t x of -128
  // with offset 127 gives -255, which is why the result is wider than the operand.
  std::int32_t operator()(T x) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::int32_t{x}) -
                                     static_cast<std::uint32_t>(offset));
  }
};

}  // namespace

template <typename T>
Array<std::int32_t> widen_to_i32(View<T> operand) {
  return npu_utils::nd::map(operand, [](T x) { return std::int32_t{x}; });
}

template <typename T>
Array<std::int32_t> subtract_zero_point(View<T> operand, std::int32_t zero_point) {
  return npu_utils::nd::map(operand, Offset<T>{zero_point});
}

// Works on a slice already widened to i32, with a single zero point for the whole slice. The empty
// case returns first, so an empty slice succeeds even with a channel outside the list.
npu_utils::Result<Array<std::int32_t>> subtract_channel_zero_point(
    View<std::int32_t> slice, std::span<const std::int32_t> zero_points, std::size_t channel) {
  if (slice.is_empty()) return Array<std::int32_t>::zeros(slice.shape());
  // Checked before any entry is read.
  if (channel >= zero_points.size())
    return npu_utils::fail("channel {} has no filter zero point among {}", channel,
                           zero_points.size());
  return npu_utils::nd::map(slice, Offset<std::int32_t>{zero_points[channel]});
}

// Only these 8-bit operand types are instantiated. The channel form is no template, as it takes
// i32.
template Array<std::int32_t> widen_to_i32<std::uint8_t>(View<std::uint8_t>);
template Array<std::int32_t> widen_to_i32<std::int8_t>(View<std::int8_t>);
template Array<std::int32_t> subtract_zero_point<std::uint8_t>(View<std::uint8_t>, std::int32_t);
template Array<std::int32_t> subtract_zero_point<std::int8_t>(View<std::int8_t>, std::int32_t);

}  // namespace npu_alu
