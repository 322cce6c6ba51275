// Codecs of `AtenOperator` and of its parameter types `AtenScalar`,
// `AtenKind`, `AtenDevice` and `TensorOptions`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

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

namespace {

// Each variant's record is read by its own codec and placed through
// AtenOperator::from_alternative, which is compiled once in npu-ir-common.
template <std::size_t I>
npu_ir::codec::DecodeResult<common::AtenOperator> read_variant(npu_ir::codec::Reader& r) {
  using Alt = std::variant_alternative_t<I, common::AtenOperatorVariant>;
  auto value = npu_ir::codec::Codec<Alt>::read(r);
  if (!value) return std::unexpected(std::move(value).error());
  return common::AtenOperator::from_alternative<I>(std::move(*value));
}

}  // namespace

npu_ir::codec::DecodeResult<common::AtenOperator> npu_ir::codec::Codec<common::AtenOperator>::read(
    Reader& r) {
  TRY(r.enter());
  Nested nested(r);
  const std::uint32_t index = TRY(r.read_variant_index(common::kAtenOperatorCount));
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<DecodeResult<common::AtenOperator> (*)(Reader&), sizeof...(I)>{
        &read_variant<I>...};
  }
  (std::make_index_sequence<common::kAtenOperatorCount>{});
  return readers[index](r);
}
void npu_ir::codec::Codec<common::AtenOperator>::write(Writer& w, const common::AtenOperator& v) {
  LayoutCodec<common::AtenOperator>::write(w, v);
}
void npu_ir::codec::Codec<common::AtenOperator>::debug(npu_utils::Formatter& f,
                                                       const common::AtenOperator& v) {
  npu_utils::write_debug(f, v);
}
bool npu_ir::codec::Codec<common::AtenOperator>::equal(const common::AtenOperator& a,
                                                       const common::AtenOperator& b) {
  return a == b;
}
