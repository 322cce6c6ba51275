// Per-channel lists, bias checks, the overflow bound and the plain dot
// products of the quantised convolutions.
#include "npu-alu/src/quantization/conv_support.h"

#include <algorithm>
#include <cstdlib>

namespace npu_alu::conv_detail {

// The size of the multiplier list alone picks the case. For count 4, four multipliers are taken
// one per channel, while one or seven give all four channels entry 0 of each list. Count 0 with an
// empty multiplier list takes the first case and succeeds with empty lists.
npu_utils::Result<ChannelRequant> channel_requant(const ConvRequantParams& params,
                                                  std::size_t count) {
  ChannelRequant r;
  r.output_offset = params.output_offset;
  if (params.multiplier.size() == count) {
    // The other two lists may be longer, and their surplus is dropped. This check keeps begin() +
    // count inside them.
    if (params.left_shift.size() < count || params.filter_offsets.size() < count)
      return npu_utils::fail(
          "requantisation lists hold {} multipliers but {} shifts and {} filter offsets",
          params.multiplier.size(), params.left_shift.size(), params.filter_offsets.size());
    r.multiplier = params.multiplier;
    r.left_shift.assign(params.left_shift.begin(), params.left_shift.begin() + count);
    r.filter_offsets.assign(params.filter_offsets.begin(), params.filter_offsets.begin() + count);
    return r;
  }
  // front() on an empty vector is undefined, so all three lists are tested before any is read.
  if (params.multiplier.empty() || params.left_shift.empty() || params.filter_offsets.empty())
    return npu_utils::fail("requantisation lists must not be empty");
  r.multiplier.assign(count, params.multiplier.front());
  r.left_shift.assign(count, params.left_shift.front());
  r.filter_offsets.assign(count, params.filter_offsets.front());
  return r;
}

npu_utils::Result<std::vector<std::int32_t>> channel_bias(npu_utils::nd::View<std::int32_t> bias,
                                                          std::size_t count) {
  // The rank is tested first because the loop below reads with a single index. Entries beyond
  // count are ignored.
  if (bias.ndim() != 1 || bias.len() < count)
    return npu_utils::fail("bias holds {} entries but {} output channels need one each", bias.len(),
                           count);
  std::vector<std::int32_t> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(bias.at({i}));
  return out;
}

std::int64_t max_magnitude(std::span<const std::int32_t> values) {
  std::int32_t lo = 0, hi = 0;
  for (const std::int32_t v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Negating after widening matters for -2^31, whose magnitude 2147483648 does not fit i32.
  // Starting both bounds at 0 makes an empty list give 0.
  return std::max(-static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi));
}

bool sum_cannot_overflow(std::int32_t bias, std::size_t terms, std::int64_t max_x,
                         std::int64_t max_w) {
  // Magnitudes are at most 2^31 each, so the product needs no more than 62
  // bits; the term count is compared by division to avoid overflow.
  const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  const std::int64_t room = limit - std::llabs(static_cast<std::int64_t>(bias));
  // Only a bias of -2^31 gets here, with room -1, since its magnitude is one above the limit.
  if (room < 0) return terms == 0;
  const std::int64_t per_term = max_x * max_w;
  if (per_term == 0) return true;
  // With bias 47, max_x 255 and max_w 127, room is 2147483600 and per_term 32385, so 66311 terms
  // pass and 66312 do not.
  return static_cast<std::uint64_t>(room / per_term) >= terms;
}

}  // namespace npu_alu::conv_detail
