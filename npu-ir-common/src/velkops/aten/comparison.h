// Comparison, logic, bitwise and selection ATen variants: one record per variant with fields (the
// operator's non-tensor arguments, in declaration order) and an alias of the shared unit type for
// each field-less one. `fields()` is a template so that its list is built only where a printer or
// codec asks for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir-common/src/velkops/aten_operator_names.h"
#include "npu-ir-common/src/velkops/aten_params.h"
#include "npu-ir-common/src/velkops/named_field.h"

namespace npu_ir_common::aten {

// 17
using BitwiseNot = AtenUnit<17>;
// 18
using LogicalNot = AtenUnit<18>;
// 19
using LogicalAnd = AtenUnit<19>;
// 20
using LogicalOr = AtenUnit<20>;
// 43
using Isnan = AtenUnit<43>;
// 83
using WhereSelf = AtenUnit<83>;
// 93
using BitwiseAndTensor = AtenUnit<93>;
// 94
using BitwiseOrTensor = AtenUnit<94>;
// 95
using BitwiseXorTensor = AtenUnit<95>;
// 96
struct NeScalar {
  static constexpr std::string_view name = "NeScalar";
  // The right-hand operand of an elementwise test. Under floating-point rules a NaN here makes
  // "not equal" true for all elements, even those that are NaN themselves.
  AtenScalar other{};
  template <typename Self = NeScalar>
  static constexpr auto fields() {
    // The scalar is the only entry because the left operand is a tensor and is not stored in the
    // record.
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const NeScalar&, const NeScalar&) = default;
};
// 97
using NeTensor = AtenUnit<97>;
// 98
struct EqScalar {
  static constexpr std::string_view name = "EqScalar";
  // A NaN here matches nothing, not even NaN elements, which is why testing for NaN is a separate
  // variant, Isnan.
  AtenScalar other{};
  template <typename Self = EqScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  // Tells whether two records hold the same argument. It is unrelated to the elementwise equality
  // that the variant stands for, which yields a tensor.
  friend bool operator==(const EqScalar&, const EqScalar&) = default;
};
// 99
using EqTensor = AtenUnit<99>;
// 100
struct GeScalar {
  static constexpr std::string_view name = "GeScalar";
  // The tensor element is on the left, so the test is element >= other. With other 3, an element
  // of 3 passes, while GtScalar would reject it.
  AtenScalar other{};
  template <typename Self = GeScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const GeScalar&, const GeScalar&) = default;
};
// 101
using GeTensor = AtenUnit<101>;
// 102
struct LeScalar {
  static constexpr std::string_view name = "LeScalar";
  // The test is element <= other. It is not simply the opposite of GtScalar: a NaN element fails
  // both.
  AtenScalar other{};
  template <typename Self = LeScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const LeScalar&, const LeScalar&) = default;
};
// 103
using LeTensor = AtenUnit<103>;
// 104
struct GtScalar {
  static constexpr std::string_view name = "GtScalar";
  // To express "scalar < tensor", swap the sides and use this variant: 2 < x becomes x > 2, with
  // other set to 2.
  AtenScalar other{};
  template <typename Self = GtScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const GtScalar&, const GtScalar&) = default;
};
// 105
using GtTensor = AtenUnit<105>;
// 106
struct LtScalar {
  static constexpr std::string_view name = "LtScalar";
  // Strict bound: with other 3, an element of 2 passes and an element of 3 does not.
  AtenScalar other{};
  template <typename Self = LtScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const LtScalar&, const LtScalar&) = default;
};
// 107
using LtTensor = AtenUnit<107>;
// 135
using Isinf = AtenUnit<135>;

}  // namespace npu_ir_common::aten

namespace npu_ir_common {

// Being inline, this definition may appear in each source file that includes the header without
// clashing at link time. It has to be seen before the first use of kIsAtenRecord for this type, so
// it stays in the same header as the struct.
template <>
inline constexpr bool kIsAtenRecord<aten::NeScalar> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::EqScalar> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::GeScalar> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::LeScalar> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::GtScalar> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::LtScalar> = true;

}  // namespace npu_ir_common
