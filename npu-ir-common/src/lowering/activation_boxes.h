// The regular lowered activation layout (Batch, HeightOuter, ChannelOuter,
// Height, Channel, Width, the width stored at its aligned size) cut into the
// boxes where it meets a four-axis extent: each box is one strided copy on
// both sides, so lowering and unlowering are a handful of width-kernel calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/layout.h"

namespace npu_ir_common::lowering {

// Sizes of the lowered layout: batches, height slices, channel slices, slice
// height, channels per slice, aligned width.
struct LoweredGrid {
  std::uint64_t n = 0, ho = 0, co = 0, hs = 0, cs = 0, wa = 0;
};

// The grid of a lowered shape in the regular order (N, Ho, Co, H, C, W with
// 3 partition axes), after the record checks a decoded shape needs; both
// directions refuse any other shape with these texts.
[[nodiscard]] npu_utils::Result<LoweredGrid> regular_grid(const LoweredActivationShape& l);

// The part of the layout that holds data: n batches, h rows, c channels and
// w columns from the origin, each within the grid (n <= grid.n, h <= ho x hs,
// c <= co x cs, w <= wa).
struct DataExtent {
  std::uint64_t n = 0, h = 0, c = 0, w = 0;
};

// A box of the lowered layout over its six axes; `data` when every position
// holds an element of the extent, else every position is padding.
struct LoweredBox {
  std::array<std::uint64_t, 6> start{};
  std::array<std::uint64_t, 6> len{};
  bool data = false;
};

// Disjoint non-empty boxes that together cover the whole grid.
std::vector<LoweredBox> lowered_boxes(const LoweredGrid& grid, const DataExtent& extent);

// The box in the dense row-major lowered buffer.
npu_utils::nd::Layout lowered_box_layout(const LoweredGrid& grid, const LoweredBox& box);

// Where the elements of a four-axis tensor lie: the element stride of each
// axis and the offset of element (0, 0, 0, 0).
struct FourAxisStrides {
  std::ptrdiff_t n = 0, h = 0, c = 0, w = 0;
  std::ptrdiff_t offset = 0;
};

// The data box in the four-axis tensor: lowered index (n, ho, co, hs, cs, w)
// is element (n, ho x hs_size + hs, co x cs_size + cs, w).
npu_utils::nd::Layout four_axis_box_layout(const LoweredGrid& grid, const FourAxisStrides& s,
                                           const LoweredBox& box);

}  // namespace npu_ir_common::lowering
