// Neural-network ATen variants: matrix products, convolution, normalisation, pooling, upsampling,
// sampling: one record per variant with fields (the operator's non-tensor arguments, in declaration
// order) and an alias of the shared unit type for each field-less one. `fields()` is a template so
// that its list is built only where a printer or codec asks for it.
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

// 1
struct NativeDropout {
  static constexpr std::string_view name = "NativeDropout";
  // Probability of zeroing an element. ATen scales the survivors by 1 / (1 - p), so with p 0.2 a
  // kept 4 becomes 5.
  double p = 0;
  // Has three states: unset, true and false. Unset is not the same as false, and operator== keeps
  // them apart.
  std::optional<bool> train{};
  template <typename Self = NativeDropout>
  static constexpr auto fields() {
    return std::tuple{named_field("p", &Self::p), named_field("train", &Self::train)};
  }
  friend bool operator==(const NativeDropout&, const NativeDropout&) = default;
};
// 21
using Bmm = AtenUnit<21>;
// 25
struct Convolution {
  static constexpr std::string_view name = "Convolution";
  // An index that refers to a tensor, not the tensor itself. It is empty for a convolution without
  // bias, and the row's lambda in the variant table reports it.
  std::optional<TensorIndex> bias{};
  // One entry per spatial dimension. An ordinary convolution gives floor((in + 2 * padding -
  // dilation * (kernel - 1) - 1) / stride) + 1: input 32, kernel 3, padding 1, dilation 1 and
  // stride 2 give 15 + 1 = 16.
  std::vector<std::int64_t> stride{};
  std::vector<std::int64_t> padding{};
  std::vector<std::int64_t> dilation{};
  bool transposed = false;
  // Matters only when transposed is true, where it settles which of several possible output sizes
  // is meant. Input 16, stride 2, padding 1, kernel 3, dilation 1 and output padding 1 give 30 - 2
  // + 2 + 1 + 1 = 32.
  std::vector<std::int64_t> output_padding{};
  // The 0 is only a starting value. ATen needs at least 1, and the channel counts must divide
  // evenly by it.
  std::int64_t groups = 0;
  template <typename Self = Convolution>
  static constexpr auto fields() {
    // Includes bias with the plain arguments, so a walk over this list also meets the tensor
    // reference. The input and weight do not appear because the record does not store them.
    return std::tuple{named_field("bias", &Self::bias),
                      named_field("stride", &Self::stride),
                      named_field("padding", &Self::padding),
                      named_field("dilation", &Self::dilation),
                      named_field("transposed", &Self::transposed),
                      named_field("output_padding", &Self::output_padding),
                      named_field("groups", &Self::groups)};
  }
  friend bool operator==(const Convolution&, const Convolution&) = default;
};
// 31
struct EmbeddingDenseBackward {
  static constexpr std::string_view name = "EmbeddingDenseBackward";
  // Number of rows in the gradient. It has to be stored because the indices alone do not show how
  // large the embedding table was.
  std::int64_t num_weights = 0;
  // The row that receives no gradient. The starting value 0 names a real row, so it does not mean
  // "no padding"; ATen uses -1 for that.
  std::int64_t padding_idx = 0;
  // When true, each row's gradient is divided by how often its index occurs: a row used 4 times
  // gets a quarter of its summed gradient.
  bool scale_grad_by_freq = false;
  template <typename Self = EmbeddingDenseBackward>
  static constexpr auto fields() {
    return std::tuple{named_field("num_weights", &Self::num_weights),
                      named_field("padding_idx", &Self::padding_idx),
                      named_field("scale_grad_by_freq", &Self::scale_grad_by_freq)};
  }
  friend bool operator==(const EmbeddingDenseBackward&, const EmbeddingDenseBackward&) = default;
};
// 40
struct GridSampler2d {
  static constexpr std::string_view name = "GridSampler2d";
  // Carries ATen's integer code for the mode, as does padding_mode. Both are plain std::int64_t,
  // so the compiler cannot catch a swap.
  std::int64_t interpolation_mode = 0;
  std::int64_t padding_mode = 0;
  // Decides where grid coordinates -1 and 1 land. On an axis of 4 pixels they map to positions 0
  // and 3 when true, and to -0.5 and 3.5 when false.
  bool align_corners = false;
  template <typename Self = GridSampler2d>
  static constexpr auto fields() {
    return std::tuple{named_field("interpolation_mode", &Self::interpolation_mode),
                      named_field("padding_mode", &Self::padding_mode),
                      named_field("align_corners", &Self::align_corners)};
  }
  friend bool operator==(const GridSampler2d&, const GridSampler2d&) = default;
};
// 41
struct NativeGroupNorm {
  static constexpr std::string_view name = "NativeGroupNorm";
  std::optional<TensorIndex> weight{};
  std::optional<TensorIndex> bias{};
  // With c and hxw, gives the input flattened to three dimensions, so n * c * hxw must equal its
  // element count. An input of 2 x 6 x 4 x 4 has n 2, c 6 and hxw 16.
  std::int64_t n = 0;
  std::int64_t c = 0;
  std::int64_t hxw = 0;
  // Number of groups, not channels per group, and it must divide c. With c 6 and group 3, each
  // group has 2 channels, so with hxw 16 each mean covers 32 values.
  std::int64_t group = 0;
  // Added to the variance before the square root, which keeps the division finite when all values
  // in a group are equal.
  double eps = 0;
  template <typename Self = NativeGroupNorm>
  static constexpr auto fields() {
    // The list reads across, then down: weight, bias, n, c, hxw, group, eps. That is the
    // declaration order, despite the two columns.
    return std::tuple{named_field("weight", &Self::weight), named_field("bias", &Self::bias),
                      named_field("n", &Self::n),           named_field("c", &Self::c),
                      named_field("hxw", &Self::hxw),       named_field("group", &Self::group),
                      named_field("eps", &Self::eps)};
  }
  friend bool operator==(const NativeGroupNorm&, const NativeGroupNorm&) = default;
};
// 44
struct NativeLayerNorm {
  static constexpr std::string_view name = "NativeLayerNorm";
  // Must match the last dimensions of the input. For input {8, 10, 64}, {64} gives 80 separate
  // means, while {10, 64} gives 8.
  std::vector<std::int64_t> normalized_shape{};
  // When present, has the shape normalized_shape, as does bias. The two are separate optionals, so
  // the record can hold one without the other.
  std::optional<TensorIndex> weight{};
  std::optional<TensorIndex> bias{};
  double eps = 0;
  template <typename Self = NativeLayerNorm>
  static constexpr auto fields() {
    return std::tuple{named_field("normalized_shape", &Self::normalized_shape),
                      named_field("weight", &Self::weight), named_field("bias", &Self::bias),
                      named_field("eps", &Self::eps)};
  }
  // Two empty optionals are equal, and an empty one differs from any index. The eps values are
  // compared exactly, without a tolerance.
  friend bool operator==(const NativeLayerNorm&, const NativeLayerNorm&) = default;
};
// 52
using Mm = AtenUnit<52>;
// 55
struct NativeBatchNorm {
  static constexpr std::string_view name = "NativeBatchNorm";
  std::optional<TensorIndex> weight{};
  std::optional<TensorIndex> bias{};
  // Running statistics, used in place of the batch's own when training is false. In training mode
  // the operator updates these tensors, so they are more than plain inputs.
  std::optional<TensorIndex> running_mean{};
  std::optional<TensorIndex> running_var{};
  bool training = false;
  // Weight of the new batch value, not of the old one: a running mean of 2 and a batch mean of 4
  // with momentum 0.1 give 0.9 * 2 + 0.1 * 4 = 2.2.
  double momentum = 0;
  double eps = 0;
  template <typename Self = NativeBatchNorm>
  static constexpr auto fields() {
    return std::tuple{named_field("weight", &Self::weight),
                      named_field("bias", &Self::bias),
                      named_field("running_mean", &Self::running_mean),
                      named_field("running_var", &Self::running_var),
                      named_field("training", &Self::training),
                      named_field("momentum", &Self::momentum),
                      named_field("eps", &Self::eps)};
  }
  friend bool operator==(const NativeBatchNorm&, const NativeBatchNorm&) = default;
};
// 56
struct NativeBatchNormLegitNoStats {
  static constexpr std::string_view name = "NativeBatchNormLegitNoStats";
  // Without running_mean and running_var, weight and bias are the only tensors this record can
  // name, and its lambda in the variant table reports just these two.
  std::optional<TensorIndex> weight{};
  std::optional<TensorIndex> bias{};
  bool training = false;
  double momentum = 0;
  double eps = 0;
  template <typename Self = NativeBatchNormLegitNoStats>
  static constexpr auto fields() {
    return std::tuple{named_field("weight", &Self::weight), named_field("bias", &Self::bias),
                      named_field("training", &Self::training),
                      named_field("momentum", &Self::momentum), named_field("eps", &Self::eps)};
  }
  friend bool operator==(const NativeBatchNormLegitNoStats&,
                         const NativeBatchNormLegitNoStats&) = default;
};
// 87
struct Addmm {
  static constexpr std::string_view name = "Addmm";
  // Scales the tensor being added to, while alpha scales the matrix product: beta * self + alpha *
  // (a x b). ATen ignores self when beta is 0, so NaN values in it do not spread.
  AtenScalar beta{};
  AtenScalar alpha{};
  template <typename Self = Addmm>
  static constexpr auto fields() {
    return std::tuple{named_field("beta", &Self::beta), named_field("alpha", &Self::alpha)};
  }
  friend bool operator==(const Addmm&, const Addmm&) = default;
};
// 122
struct AdaptiveAvgPool2d {
  static constexpr std::string_view name = "AdaptiveAvgPool2d";
  // Fixes the result size, and the windows follow from it: window i runs from floor(i * in / out)
  // to ceil((i + 1) * in / out). Pooling 5 down to 3 averages positions 0-1, 1-3 and 3-4, so
  // windows can overlap and differ in width.
  std::vector<std::int64_t> output_size{};
  template <typename Self = AdaptiveAvgPool2d>
  static constexpr auto fields() {
    return std::tuple{named_field("output_size", &Self::output_size)};
  }
  friend bool operator==(const AdaptiveAvgPool2d&, const AdaptiveAvgPool2d&) = default;
};
// 123
using AdaptiveAvgPool2dBackward = AtenUnit<123>;
// 124
struct AvgPool2d {
  static constexpr std::string_view name = "AvgPool2d";
  std::vector<std::int64_t> kernel_size{};
  // An empty list is meaningful in ATen: the stride then equals kernel_size. Do not treat it as a
  // missing value.
  std::vector<std::int64_t> stride{};
  std::vector<std::int64_t> padding{};
  // Rounds the output size up instead of down. Input 5 with kernel 2, stride 2 and no padding
  // gives 2 windows when false and 3 when true.
  bool ceil_mode = false;
  // Chooses the divisor at the borders. A 3 x 3 window in the corner with padding 1 covers 4 real
  // cells: true divides by 9, false by 4.
  bool count_include_pad = false;
  // When set, replaces the divisor whatever count_include_pad says, and it must not be 0. A 2 x 2
  // window with an override of 3 gives sum / 3.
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
  // This and the other arguments have to repeat those of the forward pooling. The gradient is
  // spread over the same windows with the same divisor, so a mismatch would give wrong values or
  // shapes.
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
  // ATen allows at most half the kernel size, so that no window lies wholly in the padding.
  std::vector<std::int64_t> padding{};
  // Spacing between the cells of a window. A kernel of 3 with dilation 2 spans 2 * (3 - 1) + 1 = 5
  // input positions.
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
  // Repeats the forward arguments, though the gradient is routed by the recorded indices. An index
  // is flat within one plane: row 1, column 2 at width 4 is 1 * 4 + 2 = 6.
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
  // Works only between records of the same type. MaxPool2dWithIndices has the same members, yet
  // comparing it with this record does not compile.
  friend bool operator==(const MaxPool2dWithIndicesBackward&,
                         const MaxPool2dWithIndicesBackward&) = default;
};
// 128
struct MaxPool3dWithIndices {
  static constexpr std::string_view name = "MaxPool3dWithIndices";
  // Covers depth, height and width in that order. The member types match the 2d record, so the
  // compiler does not check the number of entries.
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
// 132
struct UpsampleBilinear2dVec {
  static constexpr std::string_view name = "UpsampleBilinear2dVec";
  // ATen expects exactly one of output_size and scale_factors. The struct does not enforce this,
  // and an empty optional is not the same as an optional holding an empty list.
  std::optional<std::vector<std::int64_t>> output_size{};
  // Changes the sampling positions. When 3 pixels become 5, output 1 reads from position 0.5 if
  // true and from 0.4 if false.
  bool align_corners = false;
  // One factor per spatial dimension, with the resulting size rounded down: 10 at factor 1.5 gives
  // 15, and 5 at 1.5 gives 7.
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
  // The alternative to output_size. Doubling an axis of 2 pixels reads sources 0, 0, 1, 1, so no
  // blending takes place and no align_corners is needed.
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
  // Height and width of the image to rebuild. The input alone does not determine it, because
  // several image sizes can yield the same number of blocks.
  std::vector<std::int64_t> output_size{};
  std::vector<std::int64_t> kernel_size{};
  std::vector<std::int64_t> dilation{};
  std::vector<std::int64_t> padding{};
  // Blocks that overlap are summed, not averaged. A 4 x 4 image with 2 x 2 kernels, stride 2,
  // dilation 1 and no padding needs 2 * 2 = 4 blocks, which just touch.
  std::vector<std::int64_t> stride{};
  template <typename Self = Col2im>
  static constexpr auto fields() {
    // Dilation and padding come before stride here, unlike in the pooling records. All five lists
    // have the same type, so copying the order from there would compile and mislabel the values.
    return std::tuple{named_field("output_size", &Self::output_size),
                      named_field("kernel_size", &Self::kernel_size),
                      named_field("dilation", &Self::dilation),
                      named_field("padding", &Self::padding), named_field("stride", &Self::stride)};
  }
  friend bool operator==(const Col2im&, const Col2im&) = default;
};

}  // namespace npu_ir_common::aten

namespace npu_ir_common {

// Covers the 18 structs of this header. Bmm, Mm and AdaptiveAvgPool2dBackward are AtenUnit aliases
// without fields and are left out.
template <>
inline constexpr bool kIsAtenRecord<aten::NativeDropout> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Convolution> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::EmbeddingDenseBackward> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::GridSampler2d> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::NativeGroupNorm> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::NativeLayerNorm> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::NativeBatchNorm> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::NativeBatchNormLegitNoStats> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Addmm> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::AdaptiveAvgPool2d> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::AvgPool2d> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::AvgPool2dBackward> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::MaxPool2dWithIndices> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::MaxPool2dWithIndicesBackward> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::MaxPool3dWithIndices> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::UpsampleBilinear2dVec> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::UpsampleNearest2dVec> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Col2im> = true;

}  // namespace npu_ir_common
