// Activation and softmax ATen variants: one record per variant with fields (the operator's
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

// 46
struct LogSoftmax {
  static constexpr std::string_view name = "LogSoftmax";
  std::int64_t dim = 0;
  bool half_to_float = false;
  template <typename Self = LogSoftmax>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim),
                      named_field("half_to_float", &Self::half_to_float)};
  }
  friend bool operator==(const LogSoftmax&, const LogSoftmax&) = default;
};
// 64
using Relu = AtenUnit<64>;
// 65
struct Gelu {
  static constexpr std::string_view name = "Gelu";
  std::string approximate{};
  template <typename Self = Gelu>
  static constexpr auto fields() {
    return std::tuple{named_field("approximate", &Self::approximate)};
  }
  friend bool operator==(const Gelu&, const Gelu&) = default;
};
// 68
using Sigmoid = AtenUnit<68>;
// 73
struct Softmax {
  static constexpr std::string_view name = "Softmax";
  std::int64_t dim = 0;
  bool half_to_float = false;
  template <typename Self = Softmax>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim),
                      named_field("half_to_float", &Self::half_to_float)};
  }
  friend bool operator==(const Softmax&, const Softmax&) = default;
};
// 120
struct Hardtanh {
  static constexpr std::string_view name = "Hardtanh";
  AtenScalar min_val{};
  AtenScalar max_val{};
  template <typename Self = Hardtanh>
  static constexpr auto fields() {
    return std::tuple{named_field("min_val", &Self::min_val),
                      named_field("max_val", &Self::max_val)};
  }
  friend bool operator==(const Hardtanh&, const Hardtanh&) = default;
};
// 121
struct LeakyRelu {
  static constexpr std::string_view name = "LeakyRelu";
  AtenScalar negative_slope{};
  template <typename Self = LeakyRelu>
  static constexpr auto fields() {
    return std::tuple{named_field("negative_slope", &Self::negative_slope)};
  }
  friend bool operator==(const LeakyRelu&, const LeakyRelu&) = default;
};

}  // namespace npu_ir_common::aten

namespace npu_ir_common {

template <>
inline constexpr bool kIsAtenRecord<aten::LogSoftmax> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Gelu> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Softmax> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Hardtanh> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::LeakyRelu> = true;

}  // namespace npu_ir_common
