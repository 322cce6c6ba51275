// Printed forms of the ATen parameter types.
#include "npu-ir-common/src/velkops/aten_params.h"

#include <array>
#include <string>

namespace npu_ir_common {

// Turns scalars, element kinds, devices and tensor options into text, mostly by switching on the
// index of the active alternative. The debug form of a scalar reuses its display text, and the
// options printer passes its kind and device on as named fields.
std::string display_aten_scalar(const AtenScalar& s) {
  switch (s.index()) {
    case 1:
      return fmt::format("Int({})", std::get<1>(s));
    case 2:
      return "Float(" + npu_utils::display_f64(std::get<2>(s)) + ")";
    case 3:
      return std::get<3>(s) ? "Bool(true)" : "Bool(false)";
    default:
      return "None";
  }
}

void debug_fmt(npu_utils::Formatter& f, const AtenScalar& s) {
  f.write(display_aten_scalar(s));
}

std::string_view aten_kind_name(AtenKind k) {
  using namespace std::string_view_literals;
  static constexpr std::array<std::string_view, kAtenKindCount> names = {
      "Uint8"sv, "Int8"sv,   "Int16"sv,       "Int"sv,          "Int64"sv,         "Half"sv,
      "Float"sv, "Double"sv, "ComplexHalf"sv, "ComplexFloat"sv, "ComplexDouble"sv, "Bool"sv,
      "QInt8"sv, "QUInt8"sv, "QInt32"sv,      "BFloat16"sv};
  const auto i = static_cast<std::uint32_t>(k);
  // A cast can put a number outside the named kinds into the enum, for example 16, so the bound is
  // checked before indexing.
  return i < names.size() ? names[i] : "?";
}

void debug_fmt(npu_utils::Formatter& f, AtenKind k) {
  f.write(aten_kind_name(k));
}

void debug_fmt(npu_utils::Formatter& f, const AtenDevice& d) {
  // Three of the four alternatives are `std::monostate`, so only the index, not the held type,
  // tells Cpu, Mps and Vulkan apart.
  switch (d.index()) {
    case 1:
      npu_utils::DebugTuple(f, "Cuda").field(std::get<1>(d)).finish();
      return;
    case 2:
      f.write("Mps");
      return;
    case 3:
      f.write("Vulkan");
      return;
    default:
      f.write("Cpu");
      return;
  }
}

void debug_fmt(npu_utils::Formatter& f, const TensorOptions& o) {
  npu_utils::DebugStruct(f, "TensorOptions")
      .field("kind", o.kind)
      .field("device", o.device)
      .finish();
}

}  // namespace npu_ir_common
