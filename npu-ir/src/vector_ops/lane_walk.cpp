/*
 * Combines input words into the output positions chosen by a strided walk over a shape. Both
 * public functions hand `walk` a lambda that updates one output word; `walk` checks the arguments
 * and fixes the number of steps, and `walk_of_rank` picks a fixed-storage loop or a general
 * counter loop. Both loops send their offsets through `visit`, which checks the range before the
 * lambda indexes the output. Updates are made in place, so words combined before an error stay
 * changed.
 */
#include "npu-ir/src/vector_ops/lane_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <vector>

#include "npu-alu/src/architecture.h"
#include "npu-ir/src/vector_ops/lane_ops.h"
#include "npu-utils/src/ndarray/fixed_rank_offsets.h"

namespace npu_ir::vector_ops {

namespace {

// The range check sits here because the combining lambdas index the output without one.
template <typename Combine>
npu_utils::Result<void> visit(std::uint64_t offset, std::size_t output_len, std::uint32_t word,
                              Combine& combine) {
  if (offset >= output_len)
    return npu_utils::fail("walk offset {} is outside an output of {} words", offset, output_len);
  return combine(offset, word);
}

// A walk of rank N, its counters in fixed storage.
template <std::size_t N, typename Combine>
npu_utils::Result<void> walk_fixed(std::span<const std::uint32_t> input, std::size_t output_len,
                                   std::span<const std::uint64_t> sizes,
                                   std::span<const std::uint64_t> strides, std::uint64_t steps,
                                   Combine& combine) {
  npu_utils::nd::FixedRankOffsets<N> offsets(sizes, strides);
  // `walk` caps `steps` at the product of the sizes, so the offsets do not run out and `next()` is
  // dereferenced unchecked.
  for (std::uint64_t k = 0; k < steps; ++k)
    TRY(visit(*offsets.next(), output_len, input[k], combine));
  return {};
}

template <typename Combine, std::size_t... N>
npu_utils::Result<void> walk_of_rank(std::span<const std::uint32_t> input, std::size_t output_len,
                                     std::span<const std::uint64_t> sizes,
                                     std::span<const std::uint64_t> strides, std::uint64_t steps,
                                     Combine& combine, std::index_sequence<N...>) {
  npu_utils::Result<void> result;
  // The fold tries each N in turn and stops at the first that equals the rank. The comma makes a
  // matching term true whatever the walk returned, so a failed walk is reported through `result`
  // and not repeated by the general loop.
  const bool fixed =
      ((sizes.size() == N &&
        (result = walk_fixed<N>(input, output_len, sizes, strides, steps, combine), true)) ||
       ...);
  if (fixed) return result;
  // Larger ranks: the general walk, the offset kept up to date per step.
  std::vector<std::uint64_t> counters(sizes.size(), 0);
  std::uint64_t offset = 0;
  for (std::uint64_t k = 0; k < steps; ++k) {
    TRY(visit(offset, output_len, input[k], combine));
    // Odometer step, last axis fastest: an axis that is full takes back its whole advance and
    // carries to the next one out. With sizes {2, 3} and strides {3, 1}, after offset 2 axis 1
    // moves to 3 and back to 0, then axis 0 moves to 3.
    for (std::size_t d = sizes.size(); d-- > 0;) {
      offset += strides[d];
      if (++counters[d] < sizes[d]) break;
      offset -= strides[d] * sizes[d];
      counters[d] = 0;
    }
  }
  return {};
}

// Visits (offset, input word) pairs in walk order; `combine(offset, word)`
// updates the output. A walk of no axes visits offset 0 once, when the
// output has a word there.
template <typename Combine>
npu_utils::Result<void> walk(std::span<const std::uint32_t> input, std::size_t output_len,
                             std::span<const std::uint64_t> sizes,
                             std::span<const std::uint64_t> strides, Combine&& combine) {
  if (sizes.size() != strides.size())
    return npu_utils::fail("a walk of {} sizes and {} strides", sizes.size(), strides.size());
  // Without this, a walk of no axes would take its one step at offset 0 and fail on the empty
  // output.
  if (sizes.empty() && output_len == 0) return {};
  // Starting from 1 gives a walk of no axes its single step; a size of 0 makes the total 0, so
  // nothing is visited.
  std::uint64_t total = 1;
  for (const std::uint64_t s : sizes) total *= s;
  const std::uint64_t steps = std::min<std::uint64_t>(total, input.size());
  return walk_of_rank(input, output_len, sizes, strides, steps, combine,
                      std::make_index_sequence<npu_utils::nd::kMaxFixedRank + 1>{});
}

}  // namespace

npu_utils::Result<void> accumulate_along_walk(std::span<const std::uint32_t> input,
                                              std::span<std::uint32_t> output,
                                              std::span<const std::uint64_t> sizes,
                                              std::span<const std::uint64_t> strides,
                                              LocalReduceOp op, bool is_float) {
  const auto kind = npu_alu::current_architecture_kind();
  return walk(input, output.size(), sizes, strides,
              [&](std::uint64_t at, std::uint32_t w) -> npu_utils::Result<void> {
                const LaneValue a = is_float
                                        ? LaneValue::f32_bits(output[at])
                                        : LaneValue::i32(static_cast<std::int32_t>(output[at]));
                const LaneValue b = is_float ? LaneValue::f32_bits(w)
                                             : LaneValue::i32(static_cast<std::int32_t>(w));
                LaneValue r;
                // The quick step declines without a reason; the full step then repeats the work to
                // supply the error.
                if (!try_local_reduce_step(op, a, b, kind, r))
                  r = TRY(local_reduce_step(op, a, b, kind));
                output[at] = r.bits;
                return {};
              });
}

npu_utils::Result<void> accumulate_along_walk_words(
    std::span<const std::uint32_t> input, std::span<std::uint32_t> output,
    std::span<const std::uint64_t> sizes, std::span<const std::uint64_t> strides,
    const std::function<std::uint32_t(std::uint64_t, std::uint32_t, std::uint32_t)>& f) {
  // The old word is read afresh at each step, so repeated visits accumulate: sizes {2, 3} with
  // strides {1, 0} fold input words 0 to 2 onto output 0 and words 3 to 5 onto output 1.
  return walk(input, output.size(), sizes, strides,
              [&](std::uint64_t at, std::uint32_t w) -> npu_utils::Result<void> {
                output[at] = f(at, output[at], w);
                return {};
              });
}

}  // namespace npu_ir::vector_ops
