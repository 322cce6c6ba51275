// The per-axis list helpers; their arithmetic wraps as two's complement.
#include "npu-utils/src/ndarray/axis_index.h"

#include <algorithm>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"

namespace npu_utils::nd {
namespace {

// Computes small per-axis lists for padding, masking, slicing and folds, from shapes, strides and
// flags alone. The padding and masking functions share one helper that subtracts one side of each
// border pair from the value at the same position. The others build their list in a single pass
// and stop on input they cannot handle. No state is kept between calls, except that
// zero_at_listed_axes moves the caller's supply span forward.
std::int64_t wrapping_sub(std::uint64_t a, std::int64_t b) {
  // Subtracting as unsigned avoids signed overflow, which is undefined; 2 - 5 still comes out as
  // -3.
  return static_cast<std::int64_t>(a - static_cast<std::uint64_t>(b));
}

// Fewer pairs than axes are accepted, and the axes beyond the last pair then get no result. The
// text names the first position past the end: 3 pairs on 2 axes report len 2 and index 2.
void check_pairs_fit(std::size_t axes, std::size_t pairs) {
  if (pairs > axes)
    invariant_failed(
        fmt::format("index out of bounds: the len is {} but the index is {}", axes, axes));
}

// values[k] - before (or after) of pair k, for every pair.
template <typename Member>
SmallVec<std::int64_t> minus_pairs(std::span<const std::size_t> values,
                                   std::span<const Border> pairs, Member member) {
  check_pairs_fit(values.size(), pairs.size());
  SmallVec<std::int64_t> out(pairs.size(), 0);
  for (std::size_t k = 0; k < pairs.size(); ++k) out[k] = wrapping_sub(values[k], pairs[k].*member);
  return out;
}

bool is_listed(std::span<const std::size_t> listed, std::size_t position) {
  return std::ranges::find(listed, position) != listed.end();
}

}  // namespace

SmallVec<std::int64_t> padded_source_index(std::span<const std::size_t> index,
                                           std::span<const Border> padding) {
  return minus_pairs(index, padding, &Border::before);
}

SmallVec<std::int64_t> masked_source_index(std::span<const std::size_t> index,
                                           std::span<const Border> masking) {
  return minus_pairs(index, masking, &Border::before);
}

SmallVec<std::int64_t> masked_kept_extent(std::span<const std::size_t> extents,
                                          std::span<const Border> masking) {
  return minus_pairs(extents, masking, &Border::after);
}

SmallVec<std::size_t> strided_slice_extent(std::span<const SliceRange> ranges) {
  SmallVec<std::size_t> out(ranges.size(), 0);
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const SliceRange& r = ranges[k];
    if (!r.end) invariant_failed("called `Option::unwrap()` on a `None` value");
    if (r.step == 0) invariant_failed("attempt to divide by zero");
    const std::int64_t s = r.start;
    const std::int64_t e = *r.end;
    // The slot keeps the 0 it was created with. The checks above come first, so an empty range
    // with step 0 still stops.
    if (e <= s) continue;
    // e - s - 1 wraps; a positive step keeps the quotient below 2^63.
    const auto span = static_cast<std::int64_t>(static_cast<std::uint64_t>(e) -
                                                static_cast<std::uint64_t>(s) - 1);
    // Counts the steps that fit after the first position, plus that position: 1 to 8 by 3 gives 6
    // / 3 + 1 = 3 (1, 4, 7), and 1 to 7 gives 5 / 3 + 1 = 2.
    out[k] = static_cast<std::size_t>(span / r.step + 1);
  }
  return out;
}

SmallVec<std::size_t> strides_to_unsigned(std::span<const std::ptrdiff_t> strides) {
  SmallVec<std::size_t> out(strides.size(), 0);
  for (std::size_t k = 0; k < strides.size(); ++k) {
    if (strides[k] < 0) invariant_failed("called `Result::unwrap()` on an `Err` value");
    out[k] = static_cast<std::size_t>(strides[k]);
  }
  return out;
}

SmallVec<std::size_t, 12> positions_of_set_flags(std::span<const bool> flags, std::size_t start) {
  SmallVec<std::size_t, 12> out;
  for (std::size_t k = 0; k < flags.size(); ++k)
    if (flags[k]) out.push_back(start + k);
  return out;
}

SmallVec<std::size_t, 12> drop_listed_axes(std::span<const std::size_t> values,
                                           std::span<const std::size_t> listed, std::size_t start) {
  SmallVec<std::size_t, 12> out;
  for (std::size_t k = 0; k < values.size(); ++k)
    if (!is_listed(listed, start + k)) out.push_back(values[k]);
  return out;
}

SmallVec<std::size_t, 12> running_products_from_last(std::span<const std::size_t> values,
                                                     std::size_t init, std::size_t count) {
  SmallVec<std::size_t, 12> out;
  // With n values there are n + 1 products, counting the bare init, so a larger count is cut down.
  const std::size_t n = std::min(count, values.size() + 1);
  std::size_t product = init;
  for (std::size_t k = 0; k < n; ++k) {
    out.push_back(product);
    // The last round can have no value left, and without the test the index would wrap below zero.
    // Values {2, 3, 4} with init 1 and count 4 give 1, 4, 12, 24.
    if (k < values.size()) product *= values[values.size() - 1 - k];
  }
  return out;
}

SmallVec<std::size_t, 12> zero_at_listed_axes(std::size_t first, std::size_t last,
                                              std::span<const std::size_t> listed,
                                              std::span<const std::size_t>& supply) {
  SmallVec<std::size_t, 12> out;
  for (std::size_t p = first; p < last; ++p) {
    if (is_listed(listed, p)) {
      out.push_back(0);
      continue;
    }
    if (supply.empty()) invariant_failed("called `Option::unwrap()` on a `None` value");
    out.push_back(supply.front());
    // Moving the caller's span lets a later call go on where this one ended: positions 2 to 5 with
    // 3 listed and supply {7, 8, 9} give 7, 0, 8 and leave {9}.
    supply = supply.subspan(1);
  }
  return out;
}

}  // namespace npu_utils::nd
