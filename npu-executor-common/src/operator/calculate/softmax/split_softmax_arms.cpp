// LowLevelMax, GetSumOfExps and NormalizeExps: the three host steps of the
// device's bf16 softmax over a projection, with the device's arithmetic.
#include <algorithm>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "npu-alu/src/kernels/lane_kernels.h"
#include "npu-alu/src/tensor/pad_axis.h"
#include "npu-alu/src/ve_bridge.h"
#include "npu-executor-common/src/operator/calculate/softmax/softmax_arms.h"
#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-utils/src/align.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ProjectionShape;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::bf16;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

namespace {

// The axis groups of a reduction over `targets`: N (kept, ascending), P
// (reduced partitioning axes) and O (other reduced axes), both in the
// listed order; their volumes; the permutation and its inverse.
struct AxisGroups {
  std::vector<std::size_t> sizes;
  std::vector<std::size_t> kept, partitions, others;
  std::size_t r = 1, pn = 1, on = 1;
  std::vector<std::size_t> perm, inverse;
  std::size_t pad = 0;
};

// The listed axes below `n`, then the others, each in the listed order.
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> partition_axes(
    std::span<const std::uint64_t> axes, std::size_t n) {
  std::pair<std::vector<std::size_t>, std::vector<std::size_t>> parts;
  for (const std::uint64_t a : axes) (a < n ? parts.first : parts.second).push_back(a);
  return parts;
}

// The product of the extents at the listed axes (1 for none).
std::size_t axis_size_product(std::span<const std::size_t> axes,
                              std::span<const std::size_t> extents) {
  std::size_t product = 1;
  for (const std::size_t a : axes) product *= extents[a];
  return product;
}

// The extents at the axes of `first`, then at those of `second`.
std::vector<std::size_t> axes_extents(std::span<const std::size_t> first,
                                      std::span<const std::size_t> second,
                                      std::span<const std::size_t> extents) {
  std::vector<std::size_t> out;
  out.reserve(first.size() + second.size());
  for (const std::size_t a : first) out.push_back(extents[a]);
  for (const std::size_t a : second) out.push_back(extents[a]);
  return out;
}

// The shape of a reduced result: the sizes of the non-target axes, then of
// the front targets (in the first axis list), then one 1 for the back ones.
std::vector<std::size_t> reduced_output_sizes(std::span<const std::size_t> non_target,
                                              std::span<const std::size_t> front,
                                              std::span<const std::size_t> sizes) {
  std::vector<std::size_t> out = axes_extents(non_target, front, sizes);
  out.push_back(1);
  return out;
}

// The non-target axes, then the front targets (in the first axis list),
// then the back targets, each group in its own order.
std::vector<std::size_t> targets_last_split_permutation(std::span<const std::size_t> non_target,
                                                        std::span<const std::size_t> front,
                                                        std::span<const std::size_t> back) {
  std::vector<std::size_t> perm(non_target.begin(), non_target.end());
  perm.insert(perm.end(), front.begin(), front.end());
  perm.insert(perm.end(), back.begin(), back.end());
  return perm;
}

// The non-target axes, then the targets in their given order.
std::vector<std::size_t> targets_last_permutation(std::span<const std::size_t> non_target,
                                                  std::span<const std::uint64_t> targets) {
  std::vector<std::size_t> perm(non_target.begin(), non_target.end());
  perm.insert(perm.end(), targets.begin(), targets.end());
  return perm;
}

Result<AxisGroups> axis_groups(const ProjectionShape& input, const ProjectionShape& padded,
                               std::span<const std::uint64_t> targets, bool kept_then_targets,
                               std::string_view kind) {
  if (input.tail_shape().ndim() != 1)
    return npu_utils::fail("only tail shape with one axis supported");
  AxisGroups g;
  const std::vector<std::uint64_t> sizes = npu_ir_common::projection_axis_sizes(input);
  g.sizes.assign(sizes.begin(), sizes.end());
  const std::size_t ndim = g.sizes.size();
  std::vector<bool> reduced(ndim, false);
  for (const std::uint64_t t : targets) {
    if (t >= ndim || reduced[t])
      return npu_utils::fail("{} reduces axis {} of an input with {} axes (listed twice or beyond)",
                             kind, t, ndim);
    reduced[t] = true;
  }
  std::tie(g.partitions, g.others) = partition_axes(targets, input.partitioning_shape().ndim());
  g.kept = npu_ir::tu_ops::unlisted_positions(0, ndim, targets);
  g.r = axis_size_product(g.kept, g.sizes);
  g.pn = axis_size_product(g.partitions, g.sizes);
  g.on = axis_size_product(g.others, g.sizes);
  g.perm = kept_then_targets ? targets_last_permutation(g.kept, targets)
                             : targets_last_split_permutation(g.kept, g.partitions, g.others);
  g.inverse.assign(ndim, 0);
  for (std::size_t k = 0; k < ndim; ++k) g.inverse[g.perm[k]] = k;
  const std::uint64_t tail = padded.tail_shape().axes().back().size;
  const std::uint64_t alignment = padded.tail_shape_alignment();
  if (alignment == 0) return npu_utils::fail("{} needs a tail alignment above 0", kind);
  g.pad = npu_utils::align_up(tail, alignment) - tail;
  return g;
}

// The view of a tensor laid out by its projection, its axes permuted and
// copied into standard order.
template <typename T>
Result<Array<T>> permuted_copy(const View<T>& view, const AxisGroups& g) {
  if (view.ndim() != g.perm.size())
    return npu_utils::fail("a tensor of {} axes in a reduction over {} axes", view.ndim(),
                           g.perm.size());
  return view.permuted_axes(g.perm).to_owned();
}

template <typename T>
Result<Buffer> padded_buffer(const Array<T>& values, std::size_t pad) {
  const Array<T> padded = TRY(npu_alu::pad_axis<T>(values.view(), values.ndim() - 1, 0, pad, T{}));
  return Buffer::from_slice(padded.as_span());
}

// One value per (row, reduced partition): [N sizes, P sizes, 1] put back
// into the input's axis order, the last axis padded with zeros.
template <typename T>
Result<Buffer> reduced_result(std::span<const T> per_row_and_partition, const AxisGroups& g,
                              std::string_view kind) {
  if (g.others.size() != 1)
    return npu_utils::fail("{} reduces exactly one in-slice or tail axis, got {}", kind,
                           g.others.size());
  const std::vector<std::size_t> shape = reduced_output_sizes(g.kept, g.partitions, g.sizes);
  const View<T> flat = TRY(View<T>::from_shape(std::span<const T>(per_row_and_partition), shape));
  const Array<T> restored = flat.permuted_axes(g.inverse).to_owned();
  return padded_buffer(restored, g.pad);
}

// The exponent terms of one group of four elements, in order, as the
// group model takes them (their f32 bit patterns).
std::array<std::uint32_t, 4> exp_terms(const bf16* group, float beta, float max) {
  std::array<std::uint32_t, 4> terms;
  for (std::size_t j = 0; j < 4; ++j)
    terms[j] = std::bit_cast<std::uint32_t>(npu_alu::exp_term(group[j], beta, max));
  return terms;
}

// The sum of one row's exponentials, from 0: its groups of four in order,
// each through the vector engine's group adder, the first of the group's
// results added in f32.
Result<float> sum_of_exps_row(const bf16* row, std::size_t groups, float beta, float max) {
  float sum = 0.0f;
  for (std::size_t k = 0; k < groups; ++k) {
    const auto added = TRY(npu_alu::ve_fp_max_exponent(exp_terms(row + k * 4, beta, max), 4));
    sum += std::bit_cast<float>(added[0]);
  }
  return sum;
}

// `init` plus the sums of `rows` consecutive rows of `groups` groups each,
// the rows in order, each against its own maximum: the order is part of the
// result.
Result<float> sum_of_exps_block(const bf16* block, std::size_t rows, std::size_t groups, float beta,
                                std::span<const float> maxima, float init) {
  float acc = init;
  for (std::size_t p = 0; p < rows; ++p)
    acc += TRY(sum_of_exps_row(block + p * groups * 4, groups, beta, maxima[p]));
  return acc;
}

// One sum per output position k < `positions`: sum_of_exps_block of block
// k (`rows` rows of `groups` groups of four) against row k of the maxima,
// from 0.
Result<std::vector<float>> sum_of_exps_blocks(std::span<const bf16> blocks, std::size_t positions,
                                              std::size_t rows, std::size_t groups, float beta,
                                              std::span<const float> maxima) {
  std::vector<float> sums;
  sums.reserve(positions);
  for (std::size_t k = 0; k < positions; ++k)
    sums.push_back(TRY(sum_of_exps_block(blocks.data() + k * rows * groups * 4, rows, groups, beta,
                                         maxima.subspan(k * rows, rows), 0.0f)));
  return sums;
}

// Every lane of `lane` elements of the block, in place: each element's
// exponential divided by the lane's sum, with the lane's maximum and sum
// taken in step with the lanes.
void normalize_exps_block(std::span<bf16> block, std::size_t lane, float beta,
                          std::span<const float> maxima, std::span<const float> sums) {
  const std::size_t lanes = std::min(maxima.size(), sums.size());
  for (std::size_t i = 0; i < lanes; ++i)
    npu_alu::normalize_exps_row(block.subspan(i * lane, lane), beta, maxima[i], sums[i]);
}

// The maximum of each of `rows` consecutive rows of `width` values, in row
// order, as f32: a NaN never replaces the maximum, a NaN first element stays,
// and zeros of either sign do not replace each other.
Result<std::vector<float>> lane_maxima_f32(std::span<const bf16> values, std::size_t width,
                                           std::size_t rows) {
  std::vector<float> maxima;
  maxima.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const auto row = TRY(View<bf16>::from_shape(values.subspan(r * width, width), {width}));
    maxima.push_back(TRY(npu_alu::row_max_bf16(row)).to_f32());
  }
  return maxima;
}

// The row maxima or sums, [R, Pn], as the maximum tensors are read.
Result<Array<float>> per_row_values(const Tensor& t, const AxisGroups& g) {
  const View<float> view = TRY(t.view<float>());
  Array<float> permuted = TRY(permuted_copy(view, g));
  const std::array<std::size_t, 2> shape{g.r, g.pn};
  return std::move(permuted).into_shape(shape);
}

}  // namespace

Result<Buffer> calculate_low_level_max(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelMax>(option);
  const Tensor* in = TRY(tensors.get(op.input));
  const View<bf16> input = TRY(in->view<bf16>());
  const Tensor* out = TRY(tensors.get(op.output));
  const ProjectionShape* in_shape = TRY(npu_utils::Error::with_context(
      in->shape().as_projection(), "invalid input tensor shape for LowLevelMax"));
  const ProjectionShape* out_shape = TRY(npu_utils::Error::with_context(
      out->shape().as_projection(), "invalid output tensor shape for LowLevelMax"));
  const AxisGroups g =
      TRY(axis_groups(*in_shape, *out_shape, op.target_axis_indices, false, "LowLevelMax"));
  const Array<bf16> x = TRY(permuted_copy(input, g));
  const std::size_t width = g.pn * g.on;
  if (width == 0 && g.r != 0) return npu_utils::fail("LowLevelMax has rows without elements");
  const std::vector<float> lanes = TRY(lane_maxima_f32(x.as_span(), width, g.r));
  // One value per (row, reduced partition): a row's maximum fills its partitions.
  std::vector<float> maxima;
  maxima.reserve(g.r * g.pn);
  for (const float m : lanes) maxima.insert(maxima.end(), g.pn, m);
  return reduced_result<float>(maxima, g, "LowLevelMax");
}

Result<Buffer> calculate_get_sum_of_exps(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::GetSumOfExps>(option);
  const Tensor* in = TRY(tensors.get(op.input));
  const View<bf16> input = TRY(in->view<bf16>());
  const Tensor* input_max = TRY(tensors.get(op.input_max));
  TRY(input_max->view<float>());
  const Tensor* out = TRY(tensors.get(op.output));
  const ProjectionShape* in_shape = TRY(npu_utils::Error::with_context(
      in->shape().as_projection(), "invalid input tensor shape for GetSumOfExps"));
  const ProjectionShape* out_shape = TRY(npu_utils::Error::with_context(
      out->shape().as_projection(), "invalid output tensor shape for GetSumOfExps"));
  const AxisGroups g =
      TRY(axis_groups(*in_shape, *out_shape, op.target_axis_indices, false, "GetSumOfExps"));
  const std::array<std::size_t, 4> grouped{g.r, g.pn, g.on / 4, 4};
  const Array<bf16> x = TRY(TRY(permuted_copy(input, g)).into_shape(grouped));
  const Array<float> maxima = TRY(per_row_values(*input_max, g));
  const std::vector<float> per_position =
      TRY(sum_of_exps_blocks(x.as_span(), g.r, g.pn, g.on / 4, op.beta, maxima.as_span()));
  // Each position's sum serves every reduced partition combination.
  std::vector<float> sums;
  sums.reserve(g.r * g.pn);
  for (const float acc : per_position) sums.insert(sums.end(), g.pn, acc);
  return reduced_result<float>(sums, g, "GetSumOfExps");
}

Result<Buffer> calculate_normalize_exps(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::NormalizeExps>(option);
  const Tensor* in = TRY(tensors.get(op.input));
  const View<bf16> input = TRY(in->view<bf16>());
  const Tensor* input_max = TRY(tensors.get(op.input_max));
  TRY(input_max->view<float>());
  const Tensor* sum_of_exps = TRY(tensors.get(op.sum_of_exps));
  TRY(sum_of_exps->view<float>());
  const ProjectionShape* in_shape = TRY(npu_utils::Error::with_context(
      in->shape().as_projection(), "invalid input tensor shape for NormalizeExps"));
  const AxisGroups g =
      TRY(axis_groups(*in_shape, *in_shape, op.target_axis_indices, true, "NormalizeExps"));
  Array<bf16> x = TRY(permuted_copy(input, g));
  const Array<float> maxima = TRY(per_row_values(*input_max, g));
  const Array<float> sums = TRY(per_row_values(*sum_of_exps, g));
  if (x.len() != g.r * g.pn * g.on)
    return npu_utils::fail("NormalizeExps over {} elements, not {} rows of {} by {}", x.len(), g.r,
                           g.pn, g.on);
  const std::span<bf16> values = x.as_mut_span();
  normalize_exps_block(values, g.on, op.beta, maxima.as_span(), sums.as_span());
  const Array<bf16> restored = x.view().permuted_axes(g.inverse).to_owned();
  return padded_buffer(restored, g.pad);
}

}  // namespace npu_executor
