// The mismatch message of typed accesses and the fill-value table of the
// whole-tensor operations, instantiated once per host type.
#include "npu-ir-common/src/tensor/host_type.h"

#include <algorithm>
#include <limits>

#include "npu-utils/src/numbers/neg_infinity.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

// Supplies the values that fill new slots, with the errors and checks around them. `fill_value`
// selects its branch at compile time from the host type; floating-point types and i64 get
// constants, while the narrower integers and the 4-bit types go through `zero_point_as` for a
// `Zero` fill. The element type is consulted only on that zero-point path. No state is kept
// between calls.
npu_utils::Error type_reference_error(std::string_view host_name, const ElementType& t) {
  return npu_utils::Error::format("Invalid type reference of `{}` to tensor of type `{}`",
                                  host_name, npu_utils::debug(t));
}

namespace {

// The element type's zero point as T, by its own conversion; a type with no
// zero point is named as the fill's.
template <typename T>
npu_utils::Result<T> zero_point_as(const ElementType& t) {
  // A type without a zero point is an error here and does not fall back to 0. Testing first lets
  // the message name the element kind.
  if (t.zero_points().empty()) {
    return npu_utils::fail("{} has no quantization parameter to give a zero point",
                           element_kind_variant_name(t.kind()));
  }
  return t.try_typed_zero_point<T>();
}

}  // namespace

template <typename T>
npu_utils::Result<T> fill_value(const ElementType& t, PadValue pad) {
  const bool zero = pad == PadValue::Zero;
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, bf16> ||
                std::is_same_v<T, f16> || std::is_same_v<T, f8_e5>) {
    return zero ? T{} : npu_utils::neg_infinity<T>();
  } else if constexpr (std::is_same_v<T, f8_e4>) {
    // No infinity in this format: its most negative finite value, -448.
    return zero ? T{} : f8_e4::from_bits(0xFE);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // No zero point is looked up for i64: `Zero` is plain 0 whatever the element type carries.
    return zero ? T{0} : std::numeric_limits<T>::min();
  } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t> ||
                       std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t>) {
    // `Min` returns before the zero-point lookup, so it also succeeds for a type that has no zero
    // point. It gives 0 for u8 and -128 for i8.
    if (!zero) return std::numeric_limits<T>::min();
    return zero_point_as<T>(t);
  } else if constexpr (std::is_same_v<T, i4> || std::is_same_v<T, di4>) {
    if (!zero) return T::min_value();
    return zero_point_as<T>(t);
  } else {
    // The condition depends on T, so it fires only when this branch is instantiated, as it would
    // be for `bool8`.
    static_assert(sizeof(T) == 0, "no fill value for this host type");
  }
}

npu_utils::Result<void> check_uniform_zero_points(const ElementType& t) {
  const std::vector<std::int32_t> zps = t.zero_points();
  // An empty list passes, because `any_of` never calls the predicate and `front()` is not reached.
  // Zero points 3, 3, 5 fail on the last one.
  if (std::ranges::any_of(zps, [&](std::int32_t z) { return z != zps.front(); })) {
    return npu_utils::fail("all the zero-points should be the same");
  }
  return {};
}

// One instance for each host type that `visit_host_type` can pass on; a new one there needs a
// branch in `fill_value` and a line here.
template npu_utils::Result<float> fill_value<float>(const ElementType&, PadValue);
template npu_utils::Result<double> fill_value<double>(const ElementType&, PadValue);
template npu_utils::Result<bf16> fill_value<bf16>(const ElementType&, PadValue);
template npu_utils::Result<f16> fill_value<f16>(const ElementType&, PadValue);
template npu_utils::Result<f8_e4> fill_value<f8_e4>(const ElementType&, PadValue);
template npu_utils::Result<f8_e5> fill_value<f8_e5>(const ElementType&, PadValue);
template npu_utils::Result<std::uint8_t> fill_value<std::uint8_t>(const ElementType&, PadValue);
template npu_utils::Result<std::int8_t> fill_value<std::int8_t>(const ElementType&, PadValue);
template npu_utils::Result<std::int16_t> fill_value<std::int16_t>(const ElementType&, PadValue);
template npu_utils::Result<std::int32_t> fill_value<std::int32_t>(const ElementType&, PadValue);
template npu_utils::Result<std::int64_t> fill_value<std::int64_t>(const ElementType&, PadValue);
template npu_utils::Result<i4> fill_value<i4>(const ElementType&, PadValue);
template npu_utils::Result<di4> fill_value<di4>(const ElementType&, PadValue);

}  // namespace npu_ir_common
