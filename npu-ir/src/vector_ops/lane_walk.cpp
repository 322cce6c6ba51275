#include "npu-ir/src/vector_ops/lane_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "npu-alu/src/architecture.h"
#include "npu-ir/src/vector_ops/lane_ops.h"

namespace npu_ir::vector_ops {

namespace {

// Visits (offset, input word) pairs in walk order; `combine(offset, word)`
// updates the output. Counters live on the stack for the usual ranks.
template <typename Combine>
npu_utils::Result<void> walk(std::span<const std::uint32_t> input, std::size_t output_len,
                             std::span<const std::uint64_t> sizes,
                             std::span<const std::uint64_t> strides, Combine&& combine) {
  if (sizes.size() != strides.size())
    return npu_utils::fail("a walk of {} sizes and {} strides", sizes.size(), strides.size());
  const std::size_t rank = sizes.size();
  if (rank == 0 && output_len == 0) return {};
  std::uint64_t total = 1;
  for (const std::uint64_t s : sizes) total *= s;
  std::array<std::uint64_t, 16> fixed{};
  std::vector<std::uint64_t> wide;
  std::span<std::uint64_t> counters(fixed.data(), rank);
  if (rank > fixed.size()) {
    wide.assign(rank, 0);
    counters = wide;
  }
  std::uint64_t offset = 0;
  const std::uint64_t steps = std::min<std::uint64_t>(total, input.size());
  for (std::uint64_t k = 0; k < steps; ++k) {
    if (offset >= output_len)
      return npu_utils::fail("walk offset {} is outside an output of {} words", offset, output_len);
    TRY(combine(offset, input[k]));
    for (std::size_t d = rank; d-- > 0;) {
      offset += strides[d];
      if (++counters[d] < sizes[d]) break;
      offset -= strides[d] * sizes[d];
      counters[d] = 0;
    }
  }
  return {};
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
  return walk(input, output.size(), sizes, strides,
              [&](std::uint64_t at, std::uint32_t w) -> npu_utils::Result<void> {
                output[at] = f(at, output[at], w);
                return {};
              });
}

}  // namespace npu_ir::vector_ops
