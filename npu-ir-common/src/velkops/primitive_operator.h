// `PrimitiveOperator`: one element-wise, layout or reduction primitive, the
// payload of the operator kind `Primitive`, with `PrimitiveReduceKind` and
// the two printed forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/velkops/named_field.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

// The reduction operator of `primitive::Reduce`.
enum class PrimitiveReduceKind : std::uint32_t { Add, Sub, Mul, Div, Max, Min };
inline constexpr std::uint32_t kPrimitiveReduceKindCount = 6;

// "Add", ..., "Min"; "?" for a value outside the six.
std::string_view primitive_reduce_kind_name(PrimitiveReduceKind k);
void debug_fmt(npu_utils::Formatter& f, PrimitiveReduceKind k);

inline constexpr std::uint32_t kPrimitiveOperatorCount = 17;

struct PrimitiveOperatorNames {
  static constexpr std::array<std::string_view, kPrimitiveOperatorCount> names = {
      "Noop",    "Add", "Broadcast", "Cast",   "Div",   "Erf",  "Exp",    "Mul", "Pad",
      "Permute", "Pow", "Tanh",      "Reduce", "Slide", "Sqrt", "Stride", "Sub"};
};

namespace primitive {

template <std::uint32_t Index>
using Unit = UnitVariant<PrimitiveOperatorNames, Index>;

using Noop = Unit<0>;
using Add = Unit<1>;
struct Broadcast {
  static constexpr std::string_view name = "Broadcast";
  std::vector<std::uint64_t> axes{};
  template <typename Self = Broadcast>
  static constexpr auto fields() {
    return std::tuple{named_field("axes", &Self::axes)};
  }
  friend bool operator==(const Broadcast&, const Broadcast&) = default;
};
using Cast = Unit<3>;
using Div = Unit<4>;
using Erf = Unit<5>;
using Exp = Unit<6>;
using Mul = Unit<7>;
using Pad = Unit<8>;
struct Permute {
  static constexpr std::string_view name = "Permute";
  std::vector<std::uint64_t> permutation{};
  template <typename Self = Permute>
  static constexpr auto fields() {
    return std::tuple{named_field("permutation", &Self::permutation)};
  }
  friend bool operator==(const Permute&, const Permute&) = default;
};
using Pow = Unit<10>;
using Tanh = Unit<11>;
struct Reduce {
  static constexpr std::string_view name = "Reduce";
  std::vector<std::uint64_t> axes{};
  PrimitiveReduceKind op_kind = PrimitiveReduceKind::Add;
  template <typename Self = Reduce>
  static constexpr auto fields() {
    return std::tuple{named_field("axes", &Self::axes), named_field("op_kind", &Self::op_kind)};
  }
  friend bool operator==(const Reduce&, const Reduce&) = default;
};
using Slide = Unit<13>;
using Sqrt = Unit<14>;
using Stride = Unit<15>;
using Sub = Unit<16>;

}  // namespace primitive

// The 17 variants in variant-index order (the order of the binary form).
struct PrimitiveOperator
    : std::variant<primitive::Noop, primitive::Add, primitive::Broadcast, primitive::Cast,
                   primitive::Div, primitive::Erf, primitive::Exp, primitive::Mul, primitive::Pad,
                   primitive::Permute, primitive::Pow, primitive::Tanh, primitive::Reduce,
                   primitive::Slide, primitive::Sqrt, primitive::Stride, primitive::Sub> {
  using variant::variant;

  // The variant name, e.g. "Reduce".
  std::string_view name() const;

  friend bool operator==(const PrimitiveOperator&, const PrimitiveOperator&) = default;
};

// The display form: the name of a field-less variant; "Broadcast\n[0, 1]",
// "Permute\n[1, 0]", "Reduce with Min\n[0, 3]".
std::string display_primitive_operator(const PrimitiveOperator& op);
// The record form: "Reduce { axes: [0, 3], op_kind: Min }".
void debug_fmt(npu_utils::Formatter& f, const PrimitiveOperator& op);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::PrimitiveOperator> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const npu_ir_common::PrimitiveOperator& op, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::display_primitive_operator(op),
                                                    ctx);
  }
};
