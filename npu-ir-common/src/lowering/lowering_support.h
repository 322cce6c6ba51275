// What the lowering conversions share: checked size arithmetic that turns
// the stops a decoded shape could reach into errors, the map comparison that
// ends each conversion, and the pad value of an element type as bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "npu-ir-common/src/axis/axis_size_map.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {
class Tensor;
}  // namespace npu_ir_common

namespace npu_ir_common::lowering {

// The parts an axis is split into, outermost first.
using Parts = std::vector<AxisSizeMap::Entry>;

// a * b, or "attempt to multiply with overflow".
[[nodiscard]] npu_utils::Result<std::uint64_t> mul(std::uint64_t a, std::uint64_t b);
// The product of the values (1 for none), or the overflow error.
[[nodiscard]] npu_utils::Result<std::uint64_t> product(std::span<const std::uint64_t> values);
[[nodiscard]] inline npu_utils::Result<std::uint64_t> product(
    std::initializer_list<std::uint64_t> values) {
  return product(std::span<const std::uint64_t>(values.begin(), values.size()));
}
// a / b truncating; "attempt to divide by zero" for b = 0.
[[nodiscard]] npu_utils::Result<std::uint64_t> div(std::uint64_t a, std::uint64_t b);
// a / b when b divides a; "attempt to divide by zero" for b = 0 and
// "{what}: {a} is not a multiple of {b}" otherwise.
[[nodiscard]] npu_utils::Result<std::uint64_t> exact_div(std::uint64_t a, std::uint64_t b,
                                                         std::string_view what);

// The size of an axis the map must hold, or "axis {} does not exist.".
[[nodiscard]] npu_utils::Result<std::uint64_t> size_in(const AxisSizeMap& map, Axis a);

// Success when the maps hold the same entries in the same order; otherwise
// the error "assertion failed: `(left == right)`\n  left: `{}`,\n right:
// `{}`" with both maps printed, the text the invariant stop would show.
[[nodiscard]] npu_utils::Result<void> expect_same_map(const AxisSizeMap& actual,
                                                      const AxisSizeMap& expected);

// Whether the shape kind carries an axis size map or axis labels, and the
// error "AxisSizeMap cannot be retreived" where it does not.
[[nodiscard]] npu_utils::Result<void> check_has_axes(const TensorShape& shape);

// The pad value of the element type (the zero point of a quantised type,
// all bits zero for the float types) as `width` bytes.
struct PadBytes {
  std::array<std::byte, 8> bytes{};
  std::size_t width = 0;
  const std::byte* data() const { return bytes.data(); }
};
[[nodiscard]] npu_utils::Result<PadBytes> pad_bytes(const ElementType& t);

// The byte size of a buffer for the shape, or "the size of {shape} of
// {type} overflows 64 bits".
[[nodiscard]] npu_utils::Result<std::uint64_t> byte_size_of(const TensorShape& shape,
                                                            const ElementType& t);
// The size of the tensor's axis `a`, or the shape's error.
[[nodiscard]] npu_utils::Result<std::uint64_t> size_of(const Tensor& t, Axis a);
// Gives the tensor the labeled shape over the pairs (same element count).
[[nodiscard]] npu_utils::Result<void> reshape_to(Tensor& t,
                                                 std::span<const AxisSizeMap::Entry> pairs);

// The labeled shape over the pairs, both filter flags false.
LabeledShape labeled(std::span<const AxisSizeMap::Entry> pairs);
inline LabeledShape labeled(std::initializer_list<AxisSizeMap::Entry> pairs) {
  return labeled(std::span<const AxisSizeMap::Entry>(pairs.begin(), pairs.size()));
}

}  // namespace npu_ir_common::lowering
