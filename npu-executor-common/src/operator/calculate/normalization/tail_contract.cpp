// The tail contraction: group sums of the innermost tail axis, then a plain
// f32 fold of the remaining contracted axes in row-major order.
#include "npu-executor-common/src/operator/calculate/normalization/tail_contract.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <span>
#include <vector>

#include "npu-alu/src/architecture.h"
#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/kernels/accumulate.h"
#include "npu-alu/src/tensor/pad_axis.h"
#include "npu-alu/src/ve_bridge.h"
#include "npu-config/src/global_config.h"
#include "npu-utils/src/ndarray/reduce.h"

namespace npu_executor {

using npu_utils::Result;
using npu_utils::nd::Array;

namespace {

// The group adder's width: four values per access.
constexpr std::uint64_t kGroupWidth = 4;

// The vector engine's FP group sum of one contiguous row of four values:
// the first result of its group model.
Result<float> ve_fp_row_sum(std::uint64_t g, std::span<const float> row) {
  std::array<std::uint32_t, kGroupWidth> access;
  if (row.size() != access.size())
    return npu_utils::fail("the group adder takes {} values, not {}", access.size(), row.size());
  for (std::size_t k = 0; k < access.size(); ++k) access[k] = std::bit_cast<std::uint32_t>(row[k]);
  return std::bit_cast<float>(TRY(npu_alu::ve_fp_max_exponent(access, g))[0]);
}

// The group sum of each row from `start` up to `end` of `rows` (rows of `g`
// contiguous values), written to `out`, one per row.
Result<void> row_group_sums(std::span<const float> rows, std::size_t start, std::size_t end,
                            std::uint64_t g, std::span<float> out) {
  for (std::size_t r = start; r < end; ++r)
    out[r - start] = TRY(ve_fp_row_sum(g, rows.subspan(r * g, g)));
  return {};
}

// Every run of `width` values along the last axis replaced by its group sum
// (the last axis padded with zeros to a multiple of `width` first).
Result<Array<float>> group_sums(const npu_ir_common::ProjectionShape& shape, Array<float> values,
                                std::uint64_t width) {
  std::vector<std::size_t> dims(values.shape().begin(), values.shape().end());
  const std::size_t last = dims.size() - 1;
  const std::size_t padding = (width - dims[last] % width) % width;
  if (padding != 0) {
    if (shape.tail_shape().ndim() > 1)
      return npu_utils::fail("not supported shape ({})", npu_ir_common::to_string(shape));
    values = TRY(npu_alu::pad_axis<float>(values.view(), last, 0, padding, 0.0f));
    dims[last] += padding;
  }
  const std::span<const float> x = values.as_span();
  npu_utils::nd::Storage<float> sums(x.size() / width);
  TRY(row_group_sums(x, 0, sums.size(), width, std::span<float>(sums.data(), sums.size())));
  dims[last] /= width;
  return Array<float>::adopt(dims, std::move(sums));
}

// Removes from `target` every entry equal to the first of `reference`,
// keeping the others in order (nothing to do, nor read, for an empty target).
void retain_other_axes(std::vector<std::size_t>& target, std::span<const std::size_t> reference) {
  if (target.empty() || reference.empty()) return;
  std::erase(target, reference.front());
}

// The contraction axes that lie in the tail list (position T or beyond), in
// the given order.
std::vector<std::size_t> tail_contraction_axes(std::span<const std::size_t> axes, std::size_t t) {
  std::vector<std::size_t> out;
  for (const std::size_t a : axes)
    if (a >= t) out.push_back(a);
  return out;
}

// The sizes with every contracted position set to 1.
std::vector<std::size_t> keep_dims_sizes(std::vector<std::size_t> sizes,
                                         std::span<const std::size_t> axes) {
  for (const std::size_t a : axes)
    if (a < sizes.size()) sizes[a] = 1;
  return sizes;
}

}  // namespace

Result<Array<float>> tail_contract(const npu_ir_common::ProjectionShape& shape, Array<float> values,
                                   std::vector<std::size_t> axes, TailFold fold) {
  const std::vector<std::uint64_t> sizes = npu_ir_common::projection_axis_sizes(shape);
  const std::vector<std::size_t> dims(sizes.begin(), sizes.end());
  const std::size_t offset = shape.partitioning_shape().ndim() + shape.in_slice_shape().ndim();
  if (tail_contraction_axes(axes, offset).size() > 1)
    return npu_utils::fail("tail contract axis should be at most one");
  if (!std::ranges::equal(values.shape(), dims))
    return npu_utils::fail("an array of {} axes and {} elements does not have the sizes of {}",
                           values.ndim(), values.len(), npu_ir_common::to_string(shape));
  // The contracted axes, each 1, in the result before it is broadcast back.
  const std::vector<std::size_t> kept = keep_dims_sizes(dims, axes);
  const std::size_t last = dims.empty() ? 0 : dims.size() - 1;
  if (!dims.empty() && std::ranges::find(axes, last) != axes.end() && last >= offset) {
    const std::uint64_t width = npu_config::global_config().ve_half_access_width();
    if (width != kGroupWidth)
      return npu_utils::fail("the tail contraction sums groups of {} values, not {}", kGroupWidth,
                             width);
    values = TRY(group_sums(shape, std::move(values), width));
    // One group per run: the axis is reduced already (it stays, of size 1).
    if (values.shape()[last] == 1) retain_other_axes(axes, std::span(&last, 1));
  }
  const npu_alu::ArchitectureKind kind = npu_alu::current_architecture_kind();
  Array<float> folded =
      fold == TailFold::Sum
          ? npu_utils::nd::fold_axes<float>(
                values, axes, 0.0f,
                [kind](float acc, float x) { return npu_alu::add_f32_normalized(acc, x, kind); })
          : npu_utils::nd::fold_axes<float>(
                values, axes, std::numeric_limits<float>::lowest(),
                [kind](float acc, float x) { return npu_alu::accumulate_max_f32(acc, x, kind); });
  folded = TRY(std::move(folded).into_shape(kept));
  return TRY(folded.view().broadcast_to(dims)).to_owned();
}

}  // namespace npu_executor
