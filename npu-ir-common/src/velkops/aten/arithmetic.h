// Arithmetic and elementwise-math ATen variants: one record per variant with fields (the operator's
// non-tensor arguments, in declaration order) and an alias of the shared unit
// type for each field-less one. `fields()` is a template so that its list is
// built only where a printer or codec asks for it.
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

// 2
using Abs = AtenUnit<2>;
// 3
using Acos = AtenUnit<3>;
// 4
struct AddTensor {
  // Spelled exactly like the type, as in the other records. The compiler does not tie the two
  // together, so a rename has to change both.
  static constexpr std::string_view name = "AddTensor";
  // Multiplies the second tensor, not the sum. With elements 3 and 2 and alpha 0.5, ATen's add
  // gives 3 + 0.5 * 2 = 4.
  AtenScalar alpha{};
  // The Self parameter makes the body depend on a template argument, so the tuple type is worked
  // out only when fields() is called. Callers can leave the argument out because it defaults to
  // the record itself.
  template <typename Self = AddTensor>
  static constexpr auto fields() {
    // Passes a pointer to the member instead of a value, so the list can be built without a
    // record. The braces deduce a one-element tuple as long as named_field does not itself return
    // a std::tuple or std::pair, which would be unwrapped.
    return std::tuple{named_field("alpha", &Self::alpha)};
  }
  // Compares member by member, so a field added later joins the comparison by itself, unlike
  // fields(), which has to be extended by hand.
  friend bool operator==(const AddTensor&, const AddTensor&) = default;
};
// 5
struct AddScalar {
  static constexpr std::string_view name = "AddScalar";
  // The struct has no constructor and is an aggregate, so AddScalar{a, b} puts a in other and b in
  // alpha. Reordering the members would silently change such calls.
  AtenScalar other{};
  AtenScalar alpha{};
  template <typename Self = AddScalar>
  static constexpr auto fields() {
    // Both members have the same type, so the compiler would not notice a label paired with the
    // wrong pointer.
    return std::tuple{named_field("other", &Self::other), named_field("alpha", &Self::alpha)};
  }
  friend bool operator==(const AddScalar&, const AddScalar&) = default;
};
// 11
using Acosh = AtenUnit<11>;
// 12
using Asinh = AtenUnit<12>;
// 13
using Atanh = AtenUnit<13>;
// 15
using Asin = AtenUnit<15>;
// 16
using Atan = AtenUnit<16>;
// 23
struct Clamp {
  static constexpr std::string_view name = "Clamp";
  AtenScalar min{};
  // ATen applies the lower bound first and the upper bound last, so if min is greater than max,
  // all elements become max.
  AtenScalar max{};
  template <typename Self = Clamp>
  static constexpr auto fields() {
    return std::tuple{named_field("min", &Self::min), named_field("max", &Self::max)};
  }
  friend bool operator==(const Clamp&, const Clamp&) = default;
};
// 27
using Cos = AtenUnit<27>;
// 28
using Cosh = AtenUnit<28>;
// 29
using DivTensor = AtenUnit<29>;
// 30
struct DivScalar {
  static constexpr std::string_view name = "DivScalar";
  // The divisor. The record holds no rounding mode, so it describes plain true division.
  AtenScalar other{};
  template <typename Self = DivScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const DivScalar&, const DivScalar&) = default;
};
// 34
using Erf = AtenUnit<34>;
// 35
using Exp = AtenUnit<35>;
// 38
using Floor = AtenUnit<38>;
// 45
using Log = AtenUnit<45>;
// 53
using MulTensor = AtenUnit<53>;
// 54
struct MulScalar {
  static constexpr std::string_view name = "MulScalar";
  AtenScalar other{};
  template <typename Self = MulScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const MulScalar&, const MulScalar&) = default;
};
// 61
using Reciprocal = AtenUnit<61>;
// 62
using Neg = AtenUnit<62>;
// 66
using Rsqrt = AtenUnit<66>;
// 69
using Sin = AtenUnit<69>;
// 70
using Sinh = AtenUnit<70>;
// 77
using Sqrt = AtenUnit<77>;
// 78
using Tanh = AtenUnit<78>;
// 85
struct SubTensor {
  static constexpr std::string_view name = "SubTensor";
  // Scales the tensor being subtracted. Elements 3 and 2 with alpha 0.5 give 3 - 0.5 * 2 = 2.
  AtenScalar alpha{};
  template <typename Self = SubTensor>
  static constexpr auto fields() {
    return std::tuple{named_field("alpha", &Self::alpha)};
  }
  friend bool operator==(const SubTensor&, const SubTensor&) = default;
};
// 86
struct SubScalar {
  static constexpr std::string_view name = "SubScalar";
  AtenScalar other{};
  AtenScalar alpha{};
  template <typename Self = SubScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other), named_field("alpha", &Self::alpha)};
  }
  friend bool operator==(const SubScalar&, const SubScalar&) = default;
};
// 111
using Sign = AtenUnit<111>;
// 112
using FmodTensor = AtenUnit<112>;
// 113
using RemainderTensor = AtenUnit<113>;
// 114
using Maximum = AtenUnit<114>;
// 115
using Minimum = AtenUnit<115>;
// 117
using PowTensorTensor = AtenUnit<117>;
// 118
struct PowTensorScalar {
  static constexpr std::string_view name = "PowTensorScalar";
  // Only the exponent is a scalar here, and the base is the tensor operand. PowTensorTensor needs
  // no record because both of its operands are tensors.
  AtenScalar exponent{};
  template <typename Self = PowTensorScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("exponent", &Self::exponent)};
  }
  friend bool operator==(const PowTensorScalar&, const PowTensorScalar&) = default;
};

}  // namespace npu_ir_common::aten

namespace npu_ir_common {

// Marks the type as a record with fields. The specialisation stands outside namespace aten because
// it must be declared in a namespace that encloses the primary template. Each struct above has its
// own line, and the AtenUnit aliases have none.
template <>
inline constexpr bool kIsAtenRecord<aten::AddTensor> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::AddScalar> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Clamp> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::DivScalar> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::MulScalar> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::SubTensor> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::SubScalar> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::PowTensorScalar> = true;

}  // namespace npu_ir_common
