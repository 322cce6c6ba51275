// Per-axis list helpers of the array operations: where an output element of
// a padding or masking comes from, the lengths of a sliced array, a view's
// strides as unsigned values, and the run lists of a fold over axes. Each
// walks its inputs once in axis order and never reads element data; sums
// and products wrap. A broken precondition stops with its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "npu-utils/src/ndarray/border.h"
#include "npu-utils/src/ndarray/slice_range.h"
#include "npu-utils/src/ndarray/small_vec.h"

namespace npu_utils::nd {

// Per padding pair k: index[k] - before[k]. The output element at `index`
// is the source element there when every value k lies in [0, source
// extent k), else the pad value. More pairs than index axes stop with
// "index out of bounds: the len is {} but the index is {}".
SmallVec<std::int64_t> padded_source_index(std::span<const std::size_t> index,
                                           std::span<const Border> padding);

// Per masking pair k: index[k] - before[k], the source position of the
// output element at `index` (stops as padded_source_index).
SmallVec<std::int64_t> masked_source_index(std::span<const std::size_t> index,
                                           std::span<const Border> masking);

// Per masking pair k: extents[k] - after[k], the limit a source position
// must stay below. More pairs than extents stop as padded_source_index.
SmallVec<std::int64_t> masked_kept_extent(std::span<const std::size_t> extents,
                                          std::span<const Border> masking);

// Per range with an end and a positive step: the number of positions
// start, start + step, ... below end (0 when end <= start). A range without
// an end stops with "called `Option::unwrap()` on a `None` value", a step
// of 0 with "attempt to divide by zero".
SmallVec<std::size_t> strided_slice_extent(std::span<const SliceRange> ranges);

// The strides as unsigned values; a negative stride stops with "called
// `Result::unwrap()` on an `Err` value".
SmallVec<std::size_t> strides_to_unsigned(std::span<const std::ptrdiff_t> strides);

// The positions, counted from `start`, of the set flags, in order.
SmallVec<std::size_t, 12> positions_of_set_flags(std::span<const bool> flags, std::size_t start);

// The values whose position (counted from `start`) equals no entry of
// `listed`, in order; listed positions past the values are ignored.
SmallVec<std::size_t, 12> drop_listed_axes(std::span<const std::size_t> values,
                                           std::span<const std::size_t> listed, std::size_t start);

// init, init * values[n-1], init * values[n-1] * values[n-2], ...: at most
// `count` results and at most n + 1.
SmallVec<std::size_t, 12> running_products_from_last(std::span<const std::size_t> values,
                                                     std::size_t init, std::size_t count);

// For each position of [first, last): 0 when it is listed, else the next
// value taken from the front of `supply` (which keeps what is left). A
// supply that runs out stops with "called `Option::unwrap()` on a `None`
// value".
SmallVec<std::size_t, 12> zero_at_listed_axes(std::size_t first, std::size_t last,
                                              std::span<const std::size_t> listed,
                                              std::span<const std::size_t>& supply);

}  // namespace npu_utils::nd
