// DepthToSpace, SpaceToDepth and PermuteChannel: the input's elements seen
// through a split and permuted layout and copied once into the output's own
// axis order, whatever the axis orders of input and output.
#include <algorithm>

#include "npu-executor-common/src/operator/calculate/data_movement/element_block.h"
#include "npu-executor-common/src/operator/calculate/rearrange/rearrange_arms.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-utils/src/printed.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir::DepthSpaceMode;
using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_ir_common::TensorShape;
using npu_utils::Result;

namespace {

Result<std::uint64_t> quotient(std::uint64_t a, std::uint64_t b) {
  if (b == 0) return npu_utils::fail(kDivideByZero);
  return a / b;
}

// The output's sizes in `order` must be `expected`: a different element
// count is the buffer-length error the output would give; equal counts of
// other sizes are named as such.
Result<void> check_output_sizes(const Tensor& input, const Tensor& output,
                                const npu_ir_common::AxisSet& order,
                                std::span<const std::uint64_t> expected, std::string_view kind) {
  std::vector<std::uint64_t> sizes;
  for (Axis a : order) sizes.push_back(TRY(axis_size(output.shape(), a)));
  if (std::ranges::equal(sizes, expected)) return {};
  std::vector<npu_ir_common::AxisSizeMap::Entry> pairs;
  std::uint64_t produced = input.element_type().size();
  std::size_t k = 0;
  for (Axis a : order) {
    pairs.emplace_back(a, sizes[k]);
    produced *= expected[k++];
  }
  const TensorShape target(npu_ir_common::LabeledShape::from_pairs(pairs));
  const std::optional<std::uint64_t> bytes = target.checked_size_in_bytes(input.element_type());
  if (bytes && *bytes != produced)
    return npu_utils::fail("Invalid buffer length({} B) != ({} B) for {} of {}", produced, *bytes,
                           to_string(target), display_string(input.element_type()));
  return npu_utils::fail("{} gives sizes {} in the order {}, the output has {}", kind,
                         npu_utils::display_list(expected), to_string(order),
                         npu_utils::display_list(sizes));
}

// A new buffer of the output's aligned extent written through `dst`.
Result<Buffer> write_output(const ElementBlock& block, const nd::Layout& dst,
                            const Tensor& output) {
  const std::optional<std::uint64_t> slots = output.shape().checked_aligned_volume();
  if (!slots) return nd::fail_shape(nd::ShapeErrorKind::Overflow);
  return copy_to_new(block, dst, *slots);
}

// The N, H, W, C layout as [N, H, bh, W, bw, C'] with the channels split
// channel first (CRD) ...
Result<nd::Layout> depth_to_space(const nd::Layout& nhwc, std::size_t bh, std::size_t bw,
                                  std::size_t depth) {
  nd::Layout l = TRY(split_axis(nhwc, 3, std::array<std::size_t, 3>{depth, bh, bw}));
  l.permute_axes(std::array<std::size_t, 6>{0, 1, 4, 2, 5, 3});
  return l;
}

// ... or block offsets first (DCR).
Result<nd::Layout> depth_to_space_dcr(const nd::Layout& nhwc, std::size_t bh, std::size_t bw,
                                      std::size_t depth) {
  nd::Layout l = TRY(split_axis(nhwc, 3, std::array<std::size_t, 3>{bh, bw, depth}));
  l.permute_axes(std::array<std::size_t, 6>{0, 1, 3, 2, 4, 5});
  return l;
}

// The N, C, H, W layout as [N, C, Ho, b, Wo, b] in the mode's order of C and
// the two block offsets.
Result<nd::Layout> space_to_depth(const nd::Layout& nchw, std::size_t b, DepthSpaceMode mode) {
  const std::size_t ho = nchw.shape()[2] / b, wo = nchw.shape()[3] / b;
  nd::Layout l = TRY(split_axis(nchw, 2, std::array<std::size_t, 2>{ho, b}));
  l = TRY(split_axis(l, 4, std::array<std::size_t, 2>{wo, b}));
  l.permute_axes(mode == DepthSpaceMode::ColumnRowDepth
                     ? std::array<std::size_t, 6>{0, 1, 3, 5, 2, 4}
                     : std::array<std::size_t, 6>{0, 3, 5, 1, 2, 4});
  return l;
}

}  // namespace

Result<Buffer> calculate_depth_to_space(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::DepthToSpace>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const std::uint64_t bh = TRY(quotient(TRY(axis_size(output->shape(), Axis::Height)),
                                        TRY(axis_size(input->shape(), Axis::Height))));
  const std::uint64_t bw = TRY(quotient(TRY(axis_size(output->shape(), Axis::Width)),
                                        TRY(axis_size(input->shape(), Axis::Width))));

  const auto& nhwc = npu_ir_common::NHWC_AXES();
  ElementBlock block = TRY(block_in_order(*input, nhwc));
  const auto shape = block.layout.shape();
  const std::uint64_t n = shape[0], h = shape[1], w = shape[2], c = shape[3];
  const std::uint64_t depth = TRY(quotient(TRY(quotient(c, bh)), bw));
  // Channels that do not split into blocks: the reshape's shape error.
  if (depth * bh * bw != c) return nd::fail_shape(nd::ShapeErrorKind::IncompatibleShape);
  block.layout = op.mode == DepthSpaceMode::DepthColumnRow
                     ? TRY(depth_to_space_dcr(block.layout, bh, bw, depth))
                     : TRY(depth_to_space(block.layout, bh, bw, depth));
  TRY(check_output_sizes(*input, *output, nhwc, std::array{n, h * bh, w * bw, depth},
                         "DepthToSpace"));
  nd::Layout dst = TRY(storage_in_order(output->shape(), nhwc));
  dst = TRY(split_axis(dst, 1, std::array<std::size_t, 2>{h, bh}));
  dst = TRY(split_axis(dst, 3, std::array<std::size_t, 2>{w, bw}));
  return write_output(block, dst, *output);
}

Result<Buffer> calculate_space_to_depth(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::SpaceToDepth>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  // The block size is the ratio of the heights.
  const std::uint64_t b = TRY(quotient(TRY(axis_size(input->shape(), Axis::Height)),
                                       TRY(axis_size(output->shape(), Axis::Height))));

  const auto& nchw = npu_ir_common::NCHW_AXES();
  ElementBlock block = TRY(block_in_order(*input, nchw));
  const auto shape = block.layout.shape();
  const std::uint64_t n = shape[0], c = shape[1], h = shape[2], w = shape[3];
  const std::uint64_t ho = TRY(quotient(h, b)), wo = TRY(quotient(w, b));
  // A height or width that does not split into blocks: the reshape's shape
  // error (an output of other sizes is refused below).
  if (ho * b != h || wo * b != w) return nd::fail_shape(nd::ShapeErrorKind::IncompatibleShape);
  block.layout = TRY(space_to_depth(block.layout, b, op.mode));
  const bool crd = op.mode == DepthSpaceMode::ColumnRowDepth;
  TRY(check_output_sizes(*input, *output, nchw, std::array{n, c * b * b, ho, wo}, "SpaceToDepth"));
  nd::Layout dst = TRY(storage_in_order(output->shape(), nchw));
  dst = TRY(split_axis(
      dst, 1, crd ? std::array<std::size_t, 3>{c, b, b} : std::array<std::size_t, 3>{b, b, c}));
  return write_output(block, dst, *output);
}

namespace {

// The axis order of [N, c0 .. c(k-1), H, W] that permutes the channel parts:
// 0, each permutation entry plus 1, then n - 2 and n - 1 (n = k + 3 axes).
std::vector<std::size_t> channel_restore_axes(std::span<const std::uint64_t> permutation,
                                              std::size_t n) {
  std::vector<std::size_t> order{0};
  for (const std::uint64_t p : permutation) order.push_back(static_cast<std::size_t>(p) + 1);
  order.push_back(n - 2);
  order.push_back(n - 1);
  return order;
}

}  // namespace

Result<Buffer> calculate_permute_channel(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::PermuteChannel>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const std::size_t k = op.shape.size();
  std::vector<bool> seen(k, false);
  bool permutation = op.permutation.size() == k;
  for (std::uint64_t p : op.permutation) {
    if (!permutation || p >= k || seen[p]) {
      permutation = false;
      break;
    }
    seen[p] = true;
  }
  if (!permutation) return npu_utils::fail("each axis must be listed exactly once");

  const auto& nchw = npu_ir_common::NCHW_AXES();
  ElementBlock block = TRY(block_in_order(*input, nchw));
  const std::vector<std::size_t> parts(op.shape.begin(), op.shape.end());
  block.layout = TRY(split_axis(block.layout, 1, parts));
  block.layout.permute_axes(channel_restore_axes(op.permutation, k + 3));

  // The input's sizes in the output's axis order, the channel split in the
  // permuted order.
  const TensorShape placed =
      TRY(input->shape().transpose(TRY(output->shape().checked_axis_size_map())->axes()));
  nd::Layout dst = TRY(storage_in_order(placed, nchw));
  std::vector<std::size_t> permuted;
  for (std::uint64_t p : op.permutation) permuted.push_back(op.shape[p]);
  dst = TRY(split_axis(dst, 1, permuted));
  const std::optional<std::uint64_t> slots = placed.checked_aligned_volume();
  if (!slots) return nd::fail_shape(nd::ShapeErrorKind::Overflow);
  return copy_to_new(block, dst, *slots);
}

}  // namespace npu_executor
