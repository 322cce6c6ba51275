// Checked arithmetic, map comparison and pad bytes of the lowerings.
#include "npu-ir-common/src/lowering/lowering_support.h"

#include <cstring>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/host_type.h"
#include "npu-utils/src/checked.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common::lowering {

npu_utils::Result<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) {
  const auto r = npu_utils::mul_or_none(a, b);
  if (!r) return npu_utils::fail(npu_utils::kMultiplyOverflow);
  return *r;
}

npu_utils::Result<std::uint64_t> product(std::span<const std::uint64_t> values) {
  const auto r = npu_utils::product_or_none(values);
  if (!r) return npu_utils::fail(npu_utils::kMultiplyOverflow);
  return *r;
}

npu_utils::Result<std::uint64_t> div(std::uint64_t a, std::uint64_t b) {
  if (b == 0) return npu_utils::fail(npu_utils::kDivideByZero);
  return a / b;
}

// For splits where a remainder would mean lost positions. Zero is ruled out before the remainder
// is taken, as a % 0 is undefined. For 12 and 5 with "channel outer per join" the error reads
// "channel outer per join: 12 is not a multiple of 5".
npu_utils::Result<std::uint64_t> exact_div(std::uint64_t a, std::uint64_t b,
                                           std::string_view what) {
  if (b == 0) return npu_utils::fail(npu_utils::kDivideByZero);
  if (a % b != 0) return npu_utils::fail("{}: {} is not a multiple of {}", what, a, b);
  return a / b;
}

npu_utils::Result<std::uint64_t> size_in(const AxisSizeMap& map, Axis a) {
  return map.size(a);
}

// Returns an error instead of stopping the program, so a conversion can check its outcome before
// it assigns the result.
npu_utils::Result<void> expect_same_map(const AxisSizeMap& actual, const AxisSizeMap& expected) {
  if (actual == expected) return {};
  return npu_utils::fail("assertion failed: `(left == right)`\n  left: `{}`,\n right: `{}`",
                         to_string(actual), to_string(expected));
}

// Strided shapes pass here although lower_activation_complex turns them away on its own
// beforehand. Callers that need a size map, not just axis labels, have to make that extra check.
npu_utils::Result<void> check_has_axes(const TensorShape& shape) {
  switch (shape.kind()) {
    case ShapeKind::Labeled:
    case ShapeKind::LoweredActivation:
    case ShapeKind::LoweredFilter:
    case ShapeKind::LoweredBias:
    case ShapeKind::LoweredTable:
    case ShapeKind::Strided:
      return {};
    default:
      return npu_utils::fail("AxisSizeMap cannot be retreived");
  }
}

npu_utils::Result<PadBytes> pad_bytes(const ElementType& t) {
  // Picks the host type T for the element type and copies the bytes of its pad value in the host's
  // byte order. Bytes past `width` stay zero.
  return visit_host_type(t, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<PadBytes> {
    const T value = TRY(fill_value<T>(t, PadValue::Zero));
    // Guards the copy below: PadBytes has room for 8 bytes, so a wider host type must fail to
    // compile.
    static_assert(sizeof(T) <= 8);
    PadBytes out;
    std::memcpy(out.bytes.data(), &value, sizeof(T));
    out.width = sizeof(T);
    return out;
  });
}

LabeledShape labeled(std::span<const AxisSizeMap::Entry> pairs) {
  return LabeledShape{AxisSizeMap::from_pairs(pairs)};
}

npu_utils::Result<std::uint64_t> byte_size_of(const TensorShape& shape, const ElementType& t) {
  const auto bytes = shape.checked_size_in_bytes(t);
  // An absent size means the 64-bit count overflowed. Stopping here keeps callers from allocating
  // a buffer too small for the shape.
  if (!bytes) {
    return npu_utils::fail("the size of {} of {} overflows 64 bits", to_string(shape),
                           display_string(t));
  }
  return *bytes;
}

npu_utils::Result<std::uint64_t> size_of(const Tensor& t, Axis a) {
  return t.shape().size_of(a);
}

npu_utils::Result<void> reshape_to(Tensor& t, std::span<const AxisSizeMap::Entry> pairs) {
  // Only the labels and sizes change, so axes to be merged must already be neighbours in the right
  // order. Callers run convert_to_shape first for that.
  return t.reshape(TensorShape(labeled(pairs)));
}

}  // namespace npu_ir_common::lowering
