// Codecs of `AtenOperator` and of its parameter types `AtenScalar`,
// `AtenKind`, `AtenDevice` and `TensorOptions`.
#include <string_view>

#include "npu-ir/src/common/aten/aten_layouts.h"

namespace common = npu_ir_common;
using namespace std::string_view_literals;

namespace npu_ir::codec {

// 0 None, 1 Int(i64), 2 Float(f64), 3 Bool(bool).
template <>
struct Layout<common::AtenScalar> {
  static constexpr std::string_view name = "AtenScalar";
  static constexpr std::array variants = {unit_variant("None"), tuple_variant("Int"),
                                          tuple_variant("Float"), tuple_variant("Bool")};
};

template <>
struct Layout<common::AtenKind> {
  static constexpr std::string_view name = "AtenKind";
  static constexpr std::array variants = {
      "Uint8"sv, "Int8"sv,   "Int16"sv,       "Int"sv,          "Int64"sv,         "Half"sv,
      "Float"sv, "Double"sv, "ComplexHalf"sv, "ComplexFloat"sv, "ComplexDouble"sv, "Bool"sv,
      "QInt8"sv, "QUInt8"sv, "QInt32"sv,      "BFloat16"sv};
  static_assert(variants.size() == common::kAtenKindCount);
};

// 0 Cpu, 1 Cuda(u64 ordinal), 2 Mps, 3 Vulkan.
template <>
struct Layout<common::AtenDevice> {
  static constexpr std::string_view name = "AtenDevice";
  static constexpr std::array variants = {unit_variant("Cpu"), tuple_variant("Cuda"),
                                          unit_variant("Mps"), unit_variant("Vulkan")};
};

template <>
struct Layout<common::TensorOptions> {
  static constexpr std::string_view name = "TensorOptions";
  static constexpr auto fields = std::tuple{field("kind", &common::TensorOptions::kind),
                                            field("device", &common::TensorOptions::device)};
};

template <>
struct Layout<common::AtenOperator> {
  static constexpr std::string_view name = "AtenOperator";
  static constexpr auto variants =
      velkops_variants<common::AtenOperatorVariant, common::AtenOperatorNames>();
};

}  // namespace npu_ir::codec

NPU_VELKOPS_DEFINE(npu_ir_common::AtenScalar)
NPU_VELKOPS_DEFINE(npu_ir_common::AtenKind)
NPU_VELKOPS_DEFINE(npu_ir_common::AtenDevice)
NPU_VELKOPS_DEFINE(npu_ir_common::TensorOptions)
NPU_VELKOPS_DEFINE(npu_ir_common::AtenOperator)
