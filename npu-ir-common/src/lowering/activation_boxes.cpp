// Cutting the lowered activation grid into data and padding boxes.
#include "npu-ir-common/src/lowering/activation_boxes.h"

#include <algorithm>

namespace npu_ir_common::lowering {
namespace {

// One axis range of a box.
struct Range {
  std::uint64_t start = 0;
  std::uint64_t len = 0;
};

// A piece of a split axis: a range of the outer axis by a range of the inner.
struct SplitPiece {
  Range outer;
  Range inner;
  bool data = false;
};

// The pieces of an axis split into outer x inner of which the first `valid`
// positions (outer x inner_size + inner) hold data: whole outer blocks, then
// the partial block split in its data and padding part, then the rest.
std::vector<SplitPiece> split_pieces(std::uint64_t outer, std::uint64_t inner,
                                     std::uint64_t valid) {
  std::vector<SplitPiece> out;
  if (outer == 0 || inner == 0) return out;
  const std::uint64_t full = valid / inner;
  const std::uint64_t rem = valid % inner;
  if (full > 0) out.push_back({{0, full}, {0, inner}, true});
  std::uint64_t next = full;
  if (rem > 0) {
    out.push_back({{full, 1}, {0, rem}, true});
    out.push_back({{full, 1}, {rem, inner - rem}, false});
    next = full + 1;
  }
  if (next < outer) out.push_back({{next, outer - next}, {0, inner}, false});
  return out;
}

// The data part [0, valid) and the padding part [valid, size) of a plain axis.
std::vector<std::pair<Range, bool>> plain_pieces(std::uint64_t size, std::uint64_t valid) {
  std::vector<std::pair<Range, bool>> out;
  if (valid > 0) out.push_back({{0, valid}, true});
  if (valid < size) out.push_back({{valid, size - valid}, false});
  return out;
}

}  // namespace

npu_utils::Result<LoweredGrid> regular_grid(const LoweredActivationShape& l) {
  TRY(l.check_record());
  if (!l.is_n_ho_co_h_c_w()) {
    return npu_utils::fail("lowered activation shape({}) is not in the N, Ho, Co, H, C, W order",
                           to_string(l));
  }
  // The channel slices are read at position partition_ndim - 1 while the
  // data are laid out by ChannelOuter: only 3 partitions keep them the same.
  if (l.partition_ndim() != 3) {
    return npu_utils::fail("lowered activation shape({}) should have 3 partition axes, not {}",
                           to_string(l), l.partition_ndim());
  }
  return LoweredGrid{l.slice_batch(),  l.second_axis_size(), l.last_partition_size(),
                     l.slice_height(), l.aligned_channel(),  l.aligned_width()};
}

std::vector<LoweredBox> lowered_boxes(const LoweredGrid& grid, const DataExtent& extent) {
  std::vector<LoweredBox> boxes;
  const auto ns = plain_pieces(grid.n, extent.n);
  const auto hs = split_pieces(grid.ho, grid.hs, extent.h);
  const auto cs = split_pieces(grid.co, grid.cs, extent.c);
  const auto ws = plain_pieces(grid.wa, extent.w);
  for (const auto& [n, n_data] : ns) {
    for (const SplitPiece& h : hs) {
      for (const SplitPiece& c : cs) {
        for (const auto& [w, w_data] : ws) {
          LoweredBox b;
          b.start = {n.start, h.outer.start, c.outer.start, h.inner.start, c.inner.start, w.start};
          b.len = {n.len, h.outer.len, c.outer.len, h.inner.len, c.inner.len, w.len};
          b.data = n_data && h.data && c.data && w_data;
          boxes.push_back(b);
        }
      }
    }
  }
  return boxes;
}

npu_utils::nd::Layout lowered_box_layout(const LoweredGrid& grid, const LoweredBox& box) {
  const std::array<std::uint64_t, 6> sizes = {grid.n, grid.ho, grid.co, grid.hs, grid.cs, grid.wa};
  std::array<std::ptrdiff_t, 6> strides{};
  std::ptrdiff_t stride = 1;
  std::ptrdiff_t offset = 0;
  for (std::size_t k = 6; k-- > 0;) {
    strides[k] = stride;
    offset += static_cast<std::ptrdiff_t>(box.start[k]) * stride;
    stride *= static_cast<std::ptrdiff_t>(sizes[k]);
  }
  const std::array<std::size_t, 6> shape = {box.len[0], box.len[1], box.len[2],
                                            box.len[3], box.len[4], box.len[5]};
  return npu_utils::nd::Layout::strided(shape, strides, offset);
}

npu_utils::nd::Layout four_axis_box_layout(const LoweredGrid& grid, const FourAxisStrides& s,
                                           const LoweredBox& box) {
  const auto hs = static_cast<std::ptrdiff_t>(grid.hs);
  const auto cs = static_cast<std::ptrdiff_t>(grid.cs);
  const std::array<std::ptrdiff_t, 6> strides = {s.n, hs * s.h, cs * s.c, s.h, s.c, s.w};
  std::ptrdiff_t offset = s.offset;
  for (std::size_t k = 0; k < 6; ++k) {
    offset += static_cast<std::ptrdiff_t>(box.start[k]) * strides[k];
  }
  const std::array<std::size_t, 6> shape = {box.len[0], box.len[1], box.len[2],
                                            box.len[3], box.len[4], box.len[5]};
  return npu_utils::nd::Layout::strided(shape, strides, offset);
}

}  // namespace npu_ir_common::lowering
