// The request lists of the callers' padding forms. Amounts are signed
// 64-bit; sizes beyond that range are refused rather than wrapped.
#include "npu-ir-common/src/tensor/pad_forms.h"

#include <limits>

namespace npu_ir_common {

// Translates three ways of describing a padding into one `PadRequest` list: explicit pairs,
// current and target sizes, or tagged windows inside a reference shape. Each function builds its
// list in one pass and returns either all the requests or the first error, never a partial list.
// Positions become axes through `AxisIndex::from_position`, whose failure is passed on.
npu_utils::Result<std::vector<PadRequest>> pad_requests_from_pairs(
    std::span<const std::pair<std::int64_t, std::int64_t>> pairs) {
  std::vector<PadRequest> out;
  out.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const AxisIndex axis = TRY(AxisIndex::from_position(i));
    out.push_back({pairs[i].first, axis, pairs[i].second});
  }
  return out;
}

npu_utils::Result<std::vector<PadRequest>> pad_requests_to_sizes(
    std::span<const std::uint64_t> current, std::span<const std::uint64_t> target) {
  if (current.size() != target.size()) {
    return npu_utils::fail("{} current sizes cannot be padded to {} target sizes", current.size(),
                           target.size());
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::vector<PadRequest> out;
  out.reserve(current.size());
  for (std::size_t i = 0; i < current.size(); ++i) {
    // With both sizes at most the signed maximum, the subtraction below cannot overflow. Going
    // from 5 to 8 gives an `after` of 3, from 8 to 5 gives -3, which crops.
    if (current[i] > kMax || target[i] > kMax) {
      return npu_utils::fail("size {} cannot be padded to size {}", current[i], target[i]);
    }
    const AxisIndex axis = TRY(AxisIndex::from_position(i));
    out.push_back(
        {0, axis, static_cast<std::int64_t>(target[i]) - static_cast<std::int64_t>(current[i])});
  }
  return out;
}

// Requests follow the order of `placements`, not axis order. Axes without a placement get no
// request, and a repeated tag gives a repeated axis.
npu_utils::Result<std::vector<PadRequest>> pad_requests_within(
    std::span<const TagPlacement> placements, const BufferShape& reference) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto amount = [&](std::uint64_t n) -> npu_utils::Result<std::int64_t> {
    // Cast unchecked, a larger count would turn negative and so mean a crop.
    if (n > kMax) {
      return npu_utils::fail("padding of {} elements does not fit a signed 64-bit count", n);
    }
    return static_cast<std::int64_t>(n);
  };
  std::vector<PadRequest> out;
  out.reserve(placements.size());
  for (const TagPlacement& p : placements) {
    const std::optional<std::size_t> position = p.tag.is_in_shape(reference);
    if (!position) {
      return npu_utils::fail("{} does not exist in {}.", to_string(p.tag), to_string(reference));
    }
    const std::uint64_t full = reference.size_of_axis(*position);
    // The offset is tested first so that `full - p.offset` cannot wrap, and `offset + length` is
    // never formed because it could. With a full size of 10, offset 4 and length 3 give 4 before
    // and 3 after.
    if (p.offset > full || p.length > full - p.offset) {
      return npu_utils::fail("a window of {} elements from {} does not fit axis {} of {}", p.length,
                             p.offset, to_string(p.tag), full);
    }
    const std::int64_t before = TRY(amount(p.offset));
    const AxisIndex axis = TRY(AxisIndex::from_position(*position));
    out.push_back({before, axis, TRY(amount(full - p.offset - p.length))});
  }
  return out;
}

}  // namespace npu_ir_common
