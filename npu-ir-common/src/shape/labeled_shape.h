// `LabeledShape`: the host-layout shape whose axes are named by `Axis` in a
// definite order (N, H, W, C and the grouped orders), with its constructors
// over the fixed orders, the folding of groups into channels, the output
// shape of sliding-window operators, and its original-shape form.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/axis/axis_size_map.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/axis/layout_params.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

struct LabeledShape {
  AxisSizeMap axis_size_map;
  bool filter_hw_broadcasted = false;
  bool filter_diag_broadcasted = false;

  // W = size.
  static LabeledShape new_1d(std::uint64_t size);
  // H = sizes[0], W = sizes[1].
  static LabeledShape new_2d(std::array<std::uint64_t, 2> sizes);
  // Up to four sizes, outermost first, paired with the code-order prefix
  // (W, H, C, N) taken backwards: [a, b, c, d] gives N=a, C=b, H=c, W=d. More
  // than four sizes: "the length of `dims` should be at most 4.".
  [[nodiscard]] static npu_utils::Result<LabeledShape> from_dims(
      std::span<const std::uint64_t> dims);
  // The pairs in order (a repeated axis keeps its first position and takes
  // the later size).
  static LabeledShape from_pairs(std::span<const AxisSizeMap::Entry> pairs);
  static LabeledShape from_axis_size_map(AxisSizeMap map) { return {std::move(map)}; }

  // Fixed orders.
  static LabeledShape from_nhwc_array(std::array<std::uint64_t, 4> sizes);
  // Exactly four sizes in NHWC order, else "sizes should be 4.".
  [[nodiscard]] static npu_utils::Result<LabeledShape> from_nhwc_sizes(
      std::span<const std::uint64_t> sizes);
  static LabeledShape from_chwn_array(std::array<std::uint64_t, 4> sizes);
  static LabeledShape from_nchw_array(std::array<std::uint64_t, 4> sizes);
  static LabeledShape from_nhcw_array(std::array<std::uint64_t, 4> sizes);
  static LabeledShape from_nhgcw_array(std::array<std::uint64_t, 5> sizes);

  // The names the operator code knows these constructors by.
  static LabeledShape new_4d(std::array<std::uint64_t, 4> s) { return from_nhwc_array(s); }
  static LabeledShape new_4d_alt(std::array<std::uint64_t, 4> s) { return from_chwn_array(s); }
  static LabeledShape new_4d_nchw(std::array<std::uint64_t, 4> s) { return from_nchw_array(s); }
  static LabeledShape new_4d_nhcw(std::array<std::uint64_t, 4> s) { return from_nhcw_array(s); }
  static LabeledShape new_nhcw(std::array<std::uint64_t, 4> s) { return from_nhcw_array(s); }
  static LabeledShape from_single_size(std::uint64_t size) { return new_1d(size); }
  [[nodiscard]] static npu_utils::Result<LabeledShape> from_sizes(
      std::span<const std::uint64_t> s) {
    return from_nhwc_sizes(s);
  }
  [[nodiscard]] static npu_utils::Result<LabeledShape> from_size_slice(
      std::span<const std::uint64_t> s) {
    return from_nhwc_sizes(s);
  }

  const AxisSizeMap& to_axis_size_map() const { return axis_size_map; }
  AxisSet axes() const { return axis_size_map.axes(); }
  std::vector<std::uint64_t> sizes() const { return axis_size_map.sizes(); }

  // The same tensor with its groups folded into the channel axis:
  // N,H,G,C,W -> N,H,C,W; N,H,W,G,C -> N,H,W,C; N,G,C,H,W -> N,C,H,W; a shape
  // without G is returned as it is. Errors: "axis C does not exist."; "<debug
  // form> is not supported into_implicit_groups_shape" for G in another order.
  [[nodiscard]] npu_utils::Result<LabeledShape> into_implicit_groups_shape() const;

  // The output shape of a sliding-window operator: H and W from the window
  // arithmetic over the padded sizes, G removed, C set to `out_channels`.
  // Errors: "axis H does not exist.", "axis W does not exist.", "axis C does
  // not exist.", and those of the window arithmetic.
  [[nodiscard]] npu_utils::Result<LabeledShape> window_output_shape(HeightWidth kernel,
                                                                    std::uint64_t out_channels,
                                                                    HeightWidth stride,
                                                                    const Padding& padding,
                                                                    HeightWidth dilation) const;

  friend bool operator==(const LabeledShape&, const LabeledShape&) = default;
};

// The form in which a shape that is not lowered is compared, tag by tag and
// size by size, with a lowered target: one tagged size per axis.
using OriginalShape = std::vector<AxisTagSize>;
// `Label` tags with the axis letters (fixed text), in map order.
OriginalShape original_shape_of(const LabeledShape& shape);
// `LabelStride` tags named by position ("0".."9" fixed) with stride 1.
OriginalShape original_shape_of_unlabeled(std::span<const std::uint64_t> sizes);

// The map's printed form, e.g. "[NxHxWxC] 1x224x224x3".
std::string to_string(const LabeledShape& s);
// "LabeledShape { axis_size_map: AxisSizeMap { inner: {...} },
// filter_hw_broadcasted: false, filter_diag_broadcasted: false }".
void debug_fmt(npu_utils::Formatter& f, const LabeledShape& s);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::LabeledShape> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::LabeledShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(s), ctx);
  }
};
