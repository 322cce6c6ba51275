// The second generation's global adder tree: the slices of every group that
// differs only in the last partitioning axes folded element by element
// (integer or float sums, products, minima, maxima; padding counts only
// where no real element was seen), then broadcast back over contracted axes
// and with chosen in-slice axes promoted to partitioning axes.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "npu-alu/src/architecture.h"
#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/tensor/pad_axis.h"
#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-ir/src/tu_ops/valid_count_generator.h"
#include "npu-utils/src/ndarray/ndarray.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

namespace nd = npu_utils::nd;
using npu_ir_common::AxisTagSize;
using npu_ir_common::ElementKind;

// Reduces each group of slices to one slice, then rearranges the result into the output's axis
// order. Execution checks the mode and the promotions, folds the raw 32-bit words with the integer
// or float helper, pads promoted axes, repeats the data over the broadcast axes and permutes it.
// The shape methods derive the matching output shape from the same broadcast list and promotion
// destinations, so a change to the axis order in one has to be made in the other. No state
// outlives a call, but the architecture read from the process-wide configuration affects both the
// default broadcast axes and float canonicalization.
const char* mode_name(GatContractionMode m) {
  switch (m) {
    case GatContractionMode::GatAdd:
      return "GatAdd";
    case GatContractionMode::GatMax:
      return "GatMax";
    case GatContractionMode::GatMin:
      return "GatMin";
    case GatContractionMode::GatMul:
      return "GatMul";
    case GatContractionMode::GatAddSat:
      return "GatAddSat";
  }
  return "?";
}

// Lists the pairs that can be folded: Int32 has no product and Float32 no saturating sum.
// Execution tests this first, which lets the `default` branches of both fold helpers stand for the
// minimum.
bool computed(ElementKind kind, GatContractionMode m) {
  if (kind == ElementKind::Int32) return m != GatContractionMode::GatMul;
  if (kind == ElementKind::Float32) return m != GatContractionMode::GatAddSat;
  return false;
}

// Words travel as unsigned bit patterns and are reinterpreted as signed only where order or
// saturation matters.
std::uint32_t fold_i32(GatContractionMode m, std::uint32_t acc, std::uint32_t x) {
  const auto a = static_cast<std::int32_t>(acc);
  const auto b = static_cast<std::int32_t>(x);
  switch (m) {
    case GatContractionMode::GatAdd:
      // Unsigned addition wraps without undefined behaviour: 0x7FFFFFFF plus 1 gives 0x80000000,
      // where the saturating mode below stays at 0x7FFFFFFF.
      return acc + x;
    case GatContractionMode::GatAddSat: {
      // The sum is formed in 64 bits so that it cannot overflow before it is clamped.
      const std::int64_t s = std::int64_t{a} + b;
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp<std::int64_t>(
          s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
    }
    case GatContractionMode::GatMax:
      return static_cast<std::uint32_t>(std::max(a, b));
    default:
      return static_cast<std::uint32_t>(std::min(a, b));
  }
}

// Canonicalizes both operands and the result for the given architecture, so even a minimum or
// maximum may return bits that differ from the operand it picked.
std::uint32_t fold_f32(GatContractionMode m, npu_alu::ArchitectureKind kind, std::uint32_t acc,
                       std::uint32_t x) {
  const float u = npu_alu::canonicalize_f32(std::bit_cast<float>(x), kind);
  const float v = npu_alu::canonicalize_f32(std::bit_cast<float>(acc), kind);
  float r = 0;
  switch (m) {
    case GatContractionMode::GatAdd:
      r = u + v;
      break;
    case GatContractionMode::GatMul:
      r = u * v;
      break;
    case GatContractionMode::GatMax:
      // Equal operands are told apart by sign, so the maximum of -0 and +0 is +0, and the minimum
      // below gives -0. When no comparison holds, one operand is NaN and the addition carries NaN
      // into the result.
      r = u > v ? u : v > u ? v : (u == v ? (std::signbit(u) ? v : u) : u + v);
      break;
    default:
      r = u < v ? u : v < u ? v : (u == v ? (std::signbit(u) ? u : v) : u + v);
      break;
  }
  return std::bit_cast<std::uint32_t>(npu_alu::canonicalize_f32(r, kind));
}

// Multiplies the sizes in the half-open range from `from` to `to`. An empty range gives 1, so
// without contracted axes each slice forms its own group.
std::uint64_t product(const std::vector<AxisTagSize>& axes, std::size_t from, std::size_t to) {
  std::uint64_t p = 1;
  for (std::size_t i = from; i < to; ++i) p *= axes[i].size;
  return p;
}

// Establishes what the shape and execution code index by: promoted axes are distinct in-slice
// positions, a partial broadcast has a destination for each of them, and no more axes are
// contracted than exist. The last rule keeps `n - a` from wrapping below zero.
npu_utils::Result<void> check_promotions(const GlobalAdderTree& g) {
  const std::size_t ns = g.input_shape.in_slice_shape().size();
  for (std::size_t i = 0; i < g.promoted_axes.size(); ++i) {
    const std::uint64_t q = g.promoted_axes[i];
    if (q >= ns || std::count(g.promoted_axes.begin(), g.promoted_axes.end(), q) != 1) {
      return npu_utils::fail(
          "global adder tree: promoted axes {} are no distinct positions among {} in-slice axes",
          npu_utils::debug(g.promoted_axes), ns);
    }
  }
  if (const auto* partial = std::get_if<PromotionInfo::PartialBroadcast>(&g.promotion_info)) {
    // Surplus destinations are accepted; promotion_destinations() pairs only as many as there are
    // promoted axes.
    if (partial->destinations.size() < g.promoted_axes.size()) {
      return npu_utils::fail("global adder tree: {} destinations for {} promoted axes",
                             partial->destinations.size(), g.promoted_axes.size());
    }
  }
  if (g.num_contraction_axes > g.input_shape.partitioning_shape().size()) {
    return npu_utils::fail("global adder tree: {} contracted axes of {} partitioning axes",
                           g.num_contraction_axes, g.input_shape.partitioning_shape().size());
  }
  return {};
}

}  // namespace

std::vector<std::uint64_t> GlobalAdderTree::broadcast_axes() const {
  const std::uint64_t n = input_shape.partitioning_shape().size();
  // The clamp is needed because output_shape() and execute() call this before the promotions are
  // checked, when the contracted count may still exceed `n`.
  const std::uint64_t a = std::min(num_contraction_axes, n);
  std::vector<std::uint64_t> out;
  const bool first = npu_config::is_tamrel_like(npu_config::global_config().architecture_kind());
  const auto* partial = std::get_if<PromotionInfo::PartialBroadcast>(&promotion_info);
  // Without promotions, an architecture that is not Tamrel-like repeats the result over all
  // contracted axes: 4 partitioning axes with 2 contracted give {2, 3}. This case is taken before
  // any partial destinations are looked at.
  if (!first && promoted_axes.empty()) {
    for (std::uint64_t b = n - a; b < n; ++b) out.push_back(b);
    return out;
  }
  // Under a partial broadcast, the contracted positions that no destination claims are the ones
  // repeated. In the remaining cases the list is empty and the contracted axes disappear from the
  // output.
  if (partial != nullptr) return unlisted_positions(n - a, n, partial->destinations);
  return out;
}

// Pairs a partitioning position with the in-slice axis that moves there. Without a partial
// broadcast the positions run on from the first contracted one: for 4 partitioning axes, 2
// contracted and promoted axes {1, 0}, the pairs are (2, 1) and (3, 0).
std::vector<std::pair<std::uint64_t, std::uint64_t>> GlobalAdderTree::promotion_destinations()
    const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  if (const auto* partial = std::get_if<PromotionInfo::PartialBroadcast>(&promotion_info)) {
    for (std::size_t i = 0; i < std::min(partial->destinations.size(), promoted_axes.size()); ++i) {
      out.emplace_back(partial->destinations[i], promoted_axes[i]);
    }
    return out;
  }
  const std::uint64_t n = input_shape.partitioning_shape().size();
  const std::uint64_t a = std::min(num_contraction_axes, n);
  for (std::size_t i = 0; i < promoted_axes.size(); ++i)
    out.emplace_back(n - a + i, promoted_axes[i]);
  return out;
}

npu_utils::Result<BufferShape> GlobalAdderTree::output_shape() const {
  return output_shape_broadcast_over(broadcast_axes());
}

// Keeps the leading partitioning axes, appends broadcast and promoted axes by position, and drops
// the promoted ones from the slice. Partitioning axes [2, 4, 8] with 1 contracted, in-slice axes
// [3, 5], axis 0 promoted and nothing broadcast give [2, 4, 3] and [5]. Entries of `broadcast`
// index the partitioning axes directly, so each must be below their count.
npu_utils::Result<BufferShape> GlobalAdderTree::output_shape_broadcast_over(
    const std::vector<std::uint64_t>& broadcast) const {
  TRY(check_promotions(*this));
  const auto& parts = input_shape.partitioning_shape();
  const std::uint64_t a = num_contraction_axes;
  std::vector<AxisTagSize> partitioning(parts.begin(),
                                        parts.end() - static_cast<std::ptrdiff_t>(a));
  std::vector<std::pair<std::uint64_t, AxisTagSize>> entries;
  for (const auto b : broadcast) entries.emplace_back(b, parts[b]);
  for (const auto& [position, q] : promotion_destinations()) {
    entries.emplace_back(position, input_shape.in_slice_shape()[q]);
  }
  // Positions serve only to order the entries; gaps between them leave no axis behind. On a tie
  // the broadcast axis stays ahead of the promoted one, as in the permutation used by execution.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& e : entries) partitioning.push_back(std::move(e.second));
  std::vector<AxisTagSize> in_slice = input_shape.in_slice_shape();
  remove_axes_at_positions(in_slice, promoted_axes);
  return BufferShape(std::move(partitioning), std::move(in_slice), input_shape.tail_shape(),
                     input_shape.tail_shape_alignment());
}

npu_utils::Result<npu_ir_common::Tensor> GlobalAdderTree::execute(
    const npu_ir_common::Buffer& input) const {
  return execute_broadcast_over(input, broadcast_axes());
}

// Relies on the contracted axes being the last partitioning axes, which puts the slices of a group
// next to each other in the input. `S` is the elements per slice, `G` the slices per group and `P`
// all slices, so the fold yields P / G slices of S words.
npu_utils::Result<npu_ir_common::Tensor> GlobalAdderTree::execute_broadcast_over(
    const npu_ir_common::Buffer& input, const std::vector<std::uint64_t>& broadcast) const {
  return guard_stops([&]() -> npu_utils::Result<npu_ir_common::Tensor> {
    if (!computed(element_type.kind(), contraction_mode)) {
      return npu_utils::fail("unsupported contraction {} for element type {}",
                             mode_name(contraction_mode), element_type);
    }
    TRY(check_promotions(*this));
    const auto& parts = input_shape.partitioning_shape();
    const std::size_t n = parts.size();
    const std::uint64_t a = num_contraction_axes;
    // An empty mask means that each element counts as real; it is filled only when the valid count
    // carries an original shape.
    std::vector<std::uint8_t> mask;
    if (const auto* original = std::get_if<ValidCount::OriginalShape>(&valid_count)) {
      const auto generator = TRY(ValidCountGenerator::execute(input_shape, original->shape.axes()));
      mask = TRY(generator.valid_mask());
    }
    const std::uint64_t S = input_shape.slice_volume();
    const std::uint64_t G = product(parts, n - a, n);
    const std::uint64_t P = product(parts, 0, n);
    const auto T = input_shape.checked_aligned_volume();
    // The zero test comes first because the remainders here and the divisions below use `G` as
    // divisor.
    if (G == 0 || !T || *T % G != 0 || P % G != 0) {
      return npu_utils::fail(
          "global adder tree: groups of {} slices do not divide {} slices of {} element slots", G,
          P, T.value_or(0));
    }
    // Both element types that reach this point are 4 bytes wide. The buffer may be longer than P *
    // S elements, but not shorter, since the fold reads that many through a raw pointer.
    if (input.len() % 4 != 0 || input.len() / 4 < P * S) {
      return npu_utils::fail("global adder tree: {} bytes hold no {} 4-byte elements", input.len(),
                             P * S);
    }
    if (!mask.empty() && mask.size() < P * S) {
      return npu_utils::fail("global adder tree: {} validity flags for {} elements", mask.size(),
                             P * S);
    }
    const auto* words = reinterpret_cast<const std::uint32_t*>(input.data());
    const bool is_float = element_type.kind() == ElementKind::Float32;
    const npu_alu::ArchitectureKind kind = npu_alu::current_architecture_kind();
    auto fold = [&](std::uint32_t acc, std::uint32_t x) {
      return is_float ? fold_f32(contraction_mode, kind, acc, x)
                      : fold_i32(contraction_mode, acc, x);
    };
    std::vector<std::uint32_t> result;
    result.reserve(P / G * S);
    std::vector<std::uint8_t> valid(S);
    for (std::uint64_t j = 0; j < P / G; ++j) {
      const std::uint32_t* first = words + j * G * S;
      const std::size_t at = result.size();
      // The group's first slice seeds the accumulator, so no neutral element is needed for any
      // mode.
      result.insert(result.end(), first, first + S);
      // A group of one slice is copied as it stands, so its floats do not pass through
      // canonicalization.
      if (G == 1) continue;
      std::uint32_t* acc = result.data() + at;
      if (mask.empty()) {
        std::fill(valid.begin(), valid.end(), 1);
      } else {
        std::memcpy(valid.data(), mask.data() + j * G * S, S);
      }
      for (std::uint64_t k = 1; k < G; ++k) {
        const std::uint32_t* x = first + k * S;
        const std::uint8_t* w = mask.empty() ? nullptr : mask.data() + (j * G + k) * S;
        for (std::uint64_t e = 0; e < S; ++e) {
          const bool real = w == nullptr || w[e] != 0;
          // Like folds with like, real with real or padding with padding. Padding that meets a
          // real accumulator is ignored. For a sum over 5 (padding), 7 (real), 9 (padding) and 2
          // (real), the accumulator goes 5, 7, 7, 9.
          if (real == (valid[e] != 0)) {
            acc[e] = fold(acc[e], x[e]);
          } else if (real) {
            // The first real element replaces whatever padding had gathered, and the flag set next
            // keeps later padding out.
            acc[e] = x[e];
            valid[e] = 1;
          }
        }
      }
    }

    // The folded slices as an array of the surviving partitioning axes,
    // the in-slice axes and the aligned tail.
    std::vector<std::uint64_t> sizes = buffer_shape_sizes(input_shape.with_flattened_tail());
    // Removes the contracted axes, whose product was folded away, so that the remaining sizes
    // multiply to the length of `result`.
    sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(n - a),
                sizes.begin() + static_cast<std::ptrdiff_t>(n));
    const nd::Shape dims{std::span<const std::size_t>(sizes)};
    nd::Array<std::uint32_t> array =
        TRY(nd::Array<std::uint32_t>::from_vec(dims, std::move(result)));
    const std::uint32_t fill = is_float ? 0xFF7FFFFFu : 0x80000000u;
    for (const auto q : promoted_axes) {
      // The surviving partitioning axes come first in the array, so in-slice axis `q` sits `n - a`
      // places further on. The padding has to run before the broadcast axes are put in front,
      // which would shift this again.
      const std::size_t axis = n - a + q;
      const std::size_t z = array.shape()[axis];
      // Rounds a promoted axis up to a power of two: a size of 5 becomes 8 with three fill entries
      // at the end, while 4 is left alone.
      const std::size_t padded = z == 0 ? 1 : std::bit_ceil(z);
      if (padded == z) continue;
      array = TRY(npu_alu::pad_axis<std::uint32_t>(array.view(), axis, 0, padded - z, fill));
    }
    if (!broadcast.empty()) {
      const std::vector<std::uint64_t> sizes = TRY(partition_sizes_at(input_shape, broadcast));
      std::vector<std::size_t> grown(sizes.begin(), sizes.end());
      // Broadcast axes go in front of the array, so assigning the smaller view repeats it whole
      // for each of their positions. The permutation below then moves them to their places.
      grown.insert(grown.end(), array.shape().begin(), array.shape().end());
      auto out = nd::Array<std::uint32_t>::zeros(grown);
      TRY(out.view_mut().assign(array.view()));
      array = std::move(out);
    }
    const std::size_t m = broadcast.size();
    // With the `m` broadcast axes in front, the kept partitioning axes occupy `m` up to `k`, and
    // the in-slice axes start at `k`.
    const std::size_t k = n - a + m;
    std::vector<std::size_t> order;
    for (std::size_t i = m; i < k; ++i) order.push_back(i);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> moved;
    for (std::size_t i = 0; i < m; ++i) moved.emplace_back(broadcast[i], i);
    for (const auto& [position, q] : promotion_destinations()) moved.emplace_back(position, q + k);
    // Interleaves broadcast and promoted axes by destination. With 3 partitioning axes, 2
    // contracted, position 1 broadcast and in-slice axis 0 promoted to position 2, `k` is 2 and
    // the order begins 1, 0, 2: kept, broadcast, promoted.
    std::stable_sort(moved.begin(), moved.end());
    for (const auto& [position, axis] : moved) order.push_back(axis);
    for (std::size_t i = k; i < array.ndim(); ++i) {
      // Tail axes also pass through this test, but they are never dropped: their `i - k` is at
      // least the in-slice count, and promoted axes are checked to lie below it.
      if (std::find(promoted_axes.begin(), promoted_axes.end(), i - k) == promoted_axes.end()) {
        order.push_back(i);
      }
    }
    // A permutation must name as many axes as the array has, so a mismatch is reported before the
    // view is permuted.
    if (order.size() != array.ndim()) {
      return npu_utils::fail("global adder tree: the promotions name {} of {} axes", order.size(),
                             array.ndim());
    }
    std::vector<std::uint32_t> out = nd::to_row_major_vec(array.view().permuted_axes(order));
    // The shape is derived from the same `broadcast` list as the permutation, which keeps its axes
    // in the order of the data written out here.
    return npu_ir_common::Tensor::create(TRY(output_shape_broadcast_over(broadcast)), element_type,
                                         npu_ir_common::Buffer::from_vec(std::move(out)));
  });
}

}  // namespace npu_ir::tu_ops::corvanta
