// ATen operator variants 90 to 135, in variant-index order: one record per
// variant with fields (the operator's non-tensor arguments, in declaration
// order) and an alias of the shared unit type for each field-less one.
// `fields()` is a template so that its list is built only where a printer or
// codec asks for it, not in every file that includes this one.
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

// 90
struct View {
  static constexpr std::string_view name = "View";
  std::vector<std::int64_t> size{};
  template <typename Self = View>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size)};
  }
  friend bool operator==(const View&, const View&) = default;
};
// 91
struct ScatterAdd {
  static constexpr std::string_view name = "ScatterAdd";
  std::int64_t dim = 0;
  template <typename Self = ScatterAdd>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim)};
  }
  friend bool operator==(const ScatterAdd&, const ScatterAdd&) = default;
};
// 92
struct ScatterReduceTwo {
  static constexpr std::string_view name = "ScatterReduceTwo";
  std::int64_t dim = 0;
  std::string reduce{};
  bool include_self = false;
  template <typename Self = ScatterReduceTwo>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("reduce", &Self::reduce),
                      named_field("include_self", &Self::include_self)};
  }
  friend bool operator==(const ScatterReduceTwo&, const ScatterReduceTwo&) = default;
};
using BitwiseAndTensor = AtenUnit<93>;
using BitwiseOrTensor = AtenUnit<94>;
using BitwiseXorTensor = AtenUnit<95>;
// 96
struct NeScalar {
  static constexpr std::string_view name = "NeScalar";
  AtenScalar other{};
  template <typename Self = NeScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const NeScalar&, const NeScalar&) = default;
};
using NeTensor = AtenUnit<97>;
// 98
struct EqScalar {
  static constexpr std::string_view name = "EqScalar";
  AtenScalar other{};
  template <typename Self = EqScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const EqScalar&, const EqScalar&) = default;
};
using EqTensor = AtenUnit<99>;
// 100
struct GeScalar {
  static constexpr std::string_view name = "GeScalar";
  AtenScalar other{};
  template <typename Self = GeScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const GeScalar&, const GeScalar&) = default;
};
using GeTensor = AtenUnit<101>;
// 102
struct LeScalar {
  static constexpr std::string_view name = "LeScalar";
  AtenScalar other{};
  template <typename Self = LeScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const LeScalar&, const LeScalar&) = default;
};
using LeTensor = AtenUnit<103>;
// 104
struct GtScalar {
  static constexpr std::string_view name = "GtScalar";
  AtenScalar other{};
  template <typename Self = GtScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const GtScalar&, const GtScalar&) = default;
};
using GtTensor = AtenUnit<105>;
// 106
struct LtScalar {
  static constexpr std::string_view name = "LtScalar";
  AtenScalar other{};
  template <typename Self = LtScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const LtScalar&, const LtScalar&) = default;
};
using LtTensor = AtenUnit<107>;
// 108
struct IndexSelect {
  static constexpr std::string_view name = "IndexSelect";
  std::int64_t dim = 0;
  template <typename Self = IndexSelect>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim)};
  }
  friend bool operator==(const IndexSelect&, const IndexSelect&) = default;
};
using Nonzero = AtenUnit<109>;
// 110
struct Gather {
  static constexpr std::string_view name = "Gather";
  std::int64_t dim = 0;
  bool sparse_grad = false;
  template <typename Self = Gather>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim),
                      named_field("sparse_grad", &Self::sparse_grad)};
  }
  friend bool operator==(const Gather&, const Gather&) = default;
};
using Sign = AtenUnit<111>;
using FmodTensor = AtenUnit<112>;
using RemainderTensor = AtenUnit<113>;
using Maximum = AtenUnit<114>;
using Minimum = AtenUnit<115>;
// 116
struct Topk {
  static constexpr std::string_view name = "Topk";
  std::int64_t k = 0;
  std::int64_t dim = 0;
  bool largest = false;
  bool sorted = false;
  template <typename Self = Topk>
  static constexpr auto fields() {
    return std::tuple{named_field("k", &Self::k), named_field("dim", &Self::dim),
                      named_field("largest", &Self::largest), named_field("sorted", &Self::sorted)};
  }
  friend bool operator==(const Topk&, const Topk&) = default;
};
using PowTensorTensor = AtenUnit<117>;
// 118
struct PowTensorScalar {
  static constexpr std::string_view name = "PowTensorScalar";
  AtenScalar exponent{};
  template <typename Self = PowTensorScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("exponent", &Self::exponent)};
  }
  friend bool operator==(const PowTensorScalar&, const PowTensorScalar&) = default;
};
using Alias = AtenUnit<119>;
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
// 122
struct AdaptiveAvgPool2d {
  static constexpr std::string_view name = "AdaptiveAvgPool2d";
  std::vector<std::int64_t> output_size{};
  template <typename Self = AdaptiveAvgPool2d>
  static constexpr auto fields() {
    return std::tuple{named_field("output_size", &Self::output_size)};
  }
  friend bool operator==(const AdaptiveAvgPool2d&, const AdaptiveAvgPool2d&) = default;
};
using AdaptiveAvgPool2dBackward = AtenUnit<123>;
// 124
struct AvgPool2d {
  static constexpr std::string_view name = "AvgPool2d";
  std::vector<std::int64_t> kernel_size{};
  std::vector<std::int64_t> stride{};
  std::vector<std::int64_t> padding{};
  bool ceil_mode = false;
  bool count_include_pad = false;
  std::optional<std::int64_t> divisor_override{};
  template <typename Self = AvgPool2d>
  static constexpr auto fields() {
    return std::tuple{named_field("kernel_size", &Self::kernel_size),
                      named_field("stride", &Self::stride),
                      named_field("padding", &Self::padding),
                      named_field("ceil_mode", &Self::ceil_mode),
                      named_field("count_include_pad", &Self::count_include_pad),
                      named_field("divisor_override", &Self::divisor_override)};
  }
  friend bool operator==(const AvgPool2d&, const AvgPool2d&) = default;
};
// 125
struct AvgPool2dBackward {
  static constexpr std::string_view name = "AvgPool2dBackward";
  std::vector<std::int64_t> kernel_size{};
  std::vector<std::int64_t> stride{};
  std::vector<std::int64_t> padding{};
  bool ceil_mode = false;
  bool count_include_pad = false;
  std::optional<std::int64_t> divisor_override{};
  template <typename Self = AvgPool2dBackward>
  static constexpr auto fields() {
    return std::tuple{named_field("kernel_size", &Self::kernel_size),
                      named_field("stride", &Self::stride),
                      named_field("padding", &Self::padding),
                      named_field("ceil_mode", &Self::ceil_mode),
                      named_field("count_include_pad", &Self::count_include_pad),
                      named_field("divisor_override", &Self::divisor_override)};
  }
  friend bool operator==(const AvgPool2dBackward&, const AvgPool2dBackward&) = default;
};
// 126
struct MaxPool2dWithIndices {
  static constexpr std::string_view name = "MaxPool2dWithIndices";
  std::vector<std::int64_t> kernel_size{};
  std::vector<std::int64_t> stride{};
  std::vector<std::int64_t> padding{};
  std::vector<std::int64_t> dilation{};
  bool ceil_mode = false;
  template <typename Self = MaxPool2dWithIndices>
  static constexpr auto fields() {
    return std::tuple{named_field("kernel_size", &Self::kernel_size),
                      named_field("stride", &Self::stride), named_field("padding", &Self::padding),
                      named_field("dilation", &Self::dilation),
                      named_field("ceil_mode", &Self::ceil_mode)};
  }
  friend bool operator==(const MaxPool2dWithIndices&, const MaxPool2dWithIndices&) = default;
};
// 127
struct MaxPool2dWithIndicesBackward {
  static constexpr std::string_view name = "MaxPool2dWithIndicesBackward";
  std::vector<std::int64_t> kernel_size{};
  std::vector<std::int64_t> stride{};
  std::vector<std::int64_t> padding{};
  std::vector<std::int64_t> dilation{};
  bool ceil_mode = false;
  template <typename Self = MaxPool2dWithIndicesBackward>
  static constexpr auto fields() {
    return std::tuple{named_field("kernel_size", &Self::kernel_size),
                      named_field("stride", &Self::stride), named_field("padding", &Self::padding),
                      named_field("dilation", &Self::dilation),
                      named_field("ceil_mode", &Self::ceil_mode)};
  }
  friend bool operator==(const MaxPool2dWithIndicesBackward&,
                         const MaxPool2dWithIndicesBackward&) = default;
};
// 128
struct MaxPool3dWithIndices {
  static constexpr std::string_view name = "MaxPool3dWithIndices";
  std::vector<std::int64_t> kernel_size{};
  std::vector<std::int64_t> stride{};
  std::vector<std::int64_t> padding{};
  std::vector<std::int64_t> dilation{};
  bool ceil_mode = false;
  template <typename Self = MaxPool3dWithIndices>
  static constexpr auto fields() {
    return std::tuple{named_field("kernel_size", &Self::kernel_size),
                      named_field("stride", &Self::stride), named_field("padding", &Self::padding),
                      named_field("dilation", &Self::dilation),
                      named_field("ceil_mode", &Self::ceil_mode)};
  }
  friend bool operator==(const MaxPool3dWithIndices&, const MaxPool3dWithIndices&) = default;
};
// 129
struct ReflectionPad2d {
  static constexpr std::string_view name = "ReflectionPad2d";
  std::vector<std::int64_t> padding{};
  template <typename Self = ReflectionPad2d>
  static constexpr auto fields() {
    return std::tuple{named_field("padding", &Self::padding)};
  }
  friend bool operator==(const ReflectionPad2d&, const ReflectionPad2d&) = default;
};
// 130
struct ReplicationPad2d {
  static constexpr std::string_view name = "ReplicationPad2d";
  std::vector<std::int64_t> padding{};
  template <typename Self = ReplicationPad2d>
  static constexpr auto fields() {
    return std::tuple{named_field("padding", &Self::padding)};
  }
  friend bool operator==(const ReplicationPad2d&, const ReplicationPad2d&) = default;
};
// 131
struct ReplicationPad3d {
  static constexpr std::string_view name = "ReplicationPad3d";
  std::vector<std::int64_t> padding{};
  template <typename Self = ReplicationPad3d>
  static constexpr auto fields() {
    return std::tuple{named_field("padding", &Self::padding)};
  }
  friend bool operator==(const ReplicationPad3d&, const ReplicationPad3d&) = default;
};
// 132
struct UpsampleBilinear2dVec {
  static constexpr std::string_view name = "UpsampleBilinear2dVec";
  std::optional<std::vector<std::int64_t>> output_size{};
  bool align_corners = false;
  std::optional<std::vector<double>> scale_factors{};
  template <typename Self = UpsampleBilinear2dVec>
  static constexpr auto fields() {
    return std::tuple{named_field("output_size", &Self::output_size),
                      named_field("align_corners", &Self::align_corners),
                      named_field("scale_factors", &Self::scale_factors)};
  }
  friend bool operator==(const UpsampleBilinear2dVec&, const UpsampleBilinear2dVec&) = default;
};
// 133
struct UpsampleNearest2dVec {
  static constexpr std::string_view name = "UpsampleNearest2dVec";
  std::optional<std::vector<std::int64_t>> output_size{};
  std::optional<std::vector<double>> scale_factors{};
  template <typename Self = UpsampleNearest2dVec>
  static constexpr auto fields() {
    return std::tuple{named_field("output_size", &Self::output_size),
                      named_field("scale_factors", &Self::scale_factors)};
  }
  friend bool operator==(const UpsampleNearest2dVec&, const UpsampleNearest2dVec&) = default;
};
// 134
struct Col2im {
  static constexpr std::string_view name = "Col2im";
  std::vector<std::int64_t> output_size{};
  std::vector<std::int64_t> kernel_size{};
  std::vector<std::int64_t> dilation{};
  std::vector<std::int64_t> padding{};
  std::vector<std::int64_t> stride{};
  template <typename Self = Col2im>
  static constexpr auto fields() {
    return std::tuple{named_field("output_size", &Self::output_size),
                      named_field("kernel_size", &Self::kernel_size),
                      named_field("dilation", &Self::dilation),
                      named_field("padding", &Self::padding), named_field("stride", &Self::stride)};
  }
  friend bool operator==(const Col2im&, const Col2im&) = default;
};
using Isinf = AtenUnit<135>;

}  // namespace npu_ir_common::aten
