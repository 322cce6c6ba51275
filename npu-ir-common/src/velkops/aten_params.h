// The parameter types of ATen operators: the scalar argument `AtenScalar`,
// the options of a tensor-creating operator (`TensorOptions` with its
// `AtenKind` and `AtenDevice`), and their printed forms.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_ir_common {

// An ATen scalar argument; `None` stands for an omitted one.
struct AtenScalar : std::variant<std::monostate, std::int64_t, double, bool> {
  using variant::variant;

  static AtenScalar None() { return AtenScalar(); }
  static AtenScalar Int(std::int64_t v) { return AtenScalar(std::in_place_index<1>, v); }
  static AtenScalar Float(double v) { return AtenScalar(std::in_place_index<2>, v); }
  static AtenScalar Bool(bool v) { return AtenScalar(std::in_place_index<3>, v); }

  friend bool operator==(const AtenScalar&, const AtenScalar&) = default;
};

// "None", "Int(3)", "Float(0.5)" (never an exponent, 1.0 as "1"), "Bool(true)".
// The debug form is the same text.
std::string display_aten_scalar(const AtenScalar& s);
void debug_fmt(npu_utils::Formatter& f, const AtenScalar& s);

// The element kind of a created tensor, numbered as PyTorch's scalar types.
enum class AtenKind : std::uint32_t {
  Uint8,
  Int8,
  Int16,
  Int,
  Int64,
  Half,
  Float,
  Double,
  ComplexHalf,
  ComplexFloat,
  ComplexDouble,
  Bool,
  QInt8,
  QUInt8,
  QInt32,
  BFloat16,
};
inline constexpr std::uint32_t kAtenKindCount = 16;

// The variant name ("Float", "BFloat16"); "?" for a value outside the 16.
std::string_view aten_kind_name(AtenKind k);
void debug_fmt(npu_utils::Formatter& f, AtenKind k);

// The device of a created tensor: Cpu, Cuda(ordinal), Mps or Vulkan.
struct AtenDevice : std::variant<std::monostate, std::uint64_t, std::monostate, std::monostate> {
  using variant::variant;

  static AtenDevice Cpu() { return AtenDevice(std::in_place_index<0>); }
  static AtenDevice Cuda(std::uint64_t ordinal) {
    return AtenDevice(std::in_place_index<1>, ordinal);
  }
  static AtenDevice Mps() { return AtenDevice(std::in_place_index<2>); }
  static AtenDevice Vulkan() { return AtenDevice(std::in_place_index<3>); }

  friend bool operator==(const AtenDevice&, const AtenDevice&) = default;
};

// "Cpu", "Cuda(0)", "Mps", "Vulkan".
void debug_fmt(npu_utils::Formatter& f, const AtenDevice& d);

// The dtype and device of a tensor that a factory operator creates.
struct TensorOptions {
  AtenKind kind = AtenKind::Uint8;
  AtenDevice device{};
  friend bool operator==(const TensorOptions&, const TensorOptions&) = default;
};

// "TensorOptions { kind: Float, device: Cpu }".
void debug_fmt(npu_utils::Formatter& f, const TensorOptions& o);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::AtenScalar> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const npu_ir_common::AtenScalar& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::display_aten_scalar(s), ctx);
  }
};
