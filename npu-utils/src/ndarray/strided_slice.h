// `strided_slice`: a new row-major array of the positions one range per
// axis selects (start, optional end, step; negative positions count from the
// axis end, a negative step walks down). A four-axis row-major input cut by
// ranges with ends and positive steps, the last step 1, is moved by block
// copies of runs of the last axis; any other input is cut as a view and
// copied by the width kernels (runs contiguous in the input become block
// copies).
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/axis_index.h"
#include "npu-utils/src/ndarray/slice_range.h"

namespace npu_utils::nd {

// Stops with "index out of bounds: the len is {} but the index is {}" when
// fewer ranges than axes are given.
void check_slice_ranges(std::size_t ndim, std::size_t ranges);

// True exactly for four ranges, each with an end and a step above 0, the
// fourth step 1. Neither starts nor the values of the ends are looked at.
bool is_4d_unit_last_step_slice(std::span<const SliceRange> ranges);

// True when 0 <= start <= end <= extent for every range and axis: the
// positions the run copy reads without the general path's checks.
bool ranges_within(std::span<const std::size_t> shape, std::span<const SliceRange> ranges);

// The run copy of four axes: row-major `input`, ranges for which
// is_4d_unit_last_step_slice and ranges_within hold. Runs that lie back to
// back in both arrays (the whole last axis, step 1 on the axis before) are
// moved by one block copy together.
template <typename T>
Array<T> slice_last_axis_runs(const View<T>& input, std::span<const SliceRange> ranges) {
  const SmallVec<std::size_t> extents = strided_slice_extent(ranges);
  Storage<T> out(extents[0] * extents[1] * extents[2] * extents[3]);
  if (out.empty()) return Array<T>::adopt(extents.span(), std::move(out));
  const std::span<const std::size_t> d = input.shape();
  // How many of axes 2 and 1 the block copy spans along with axis 3.
  std::size_t run = extents[3];
  int joined = 0;
  if (run == d[3] && ranges[2].step == 1) {
    run *= extents[2];
    joined = 1;
    if (extents[2] == d[2] && ranges[1].step == 1) {
      run *= extents[1];
      joined = 2;
    }
  }
  // Positions advance by the step and end before the range's end, or where
  // the addition would overflow; an axis the block copy spans has one.
  const auto next = [](std::int64_t& i, const SliceRange& r, bool spanned) {
    return !spanned && !__builtin_add_overflow(i, r.step, &i) && i < *r.end;
  };
  const T* src = input.storage_base() + input.offset();
  T* dst = out.data();
  const auto at = [](std::int64_t i) { return static_cast<std::size_t>(i); };
  for (std::int64_t i0 = ranges[0].start;;) {
    for (std::int64_t i1 = ranges[1].start;;) {
      for (std::int64_t i2 = ranges[2].start;;) {
        std::memcpy(dst,
                    src + ((at(i0) * d[1] + at(i1)) * d[2] + at(i2)) * d[3] + at(ranges[3].start),
                    run * sizeof(T));
        dst += run;
        if (!next(i2, ranges[2], joined >= 1)) break;
      }
      if (!next(i1, ranges[1], joined >= 2)) break;
    }
    if (!next(i0, ranges[0], false)) break;
  }
  return Array<T>::adopt(extents.span(), std::move(out));
}

// Range k cuts axis k; ranges past the rank are not used. A range outside
// its axis or a step of 0 stops with the slicing texts of Layout::slice_axis
// ("assertion failed: start <= axis_len", "... end <= axis_len",
// "... step != 0"); no element outside the input is ever read. The run copy
// serves four-axis inputs whose ranges also lie inside their axes; other
// four-range lists take the general path with its checks.
template <typename T>
Array<T> strided_slice(const View<T>& input, std::span<const SliceRange> ranges) {
  check_slice_ranges(input.ndim(), ranges.size());
  if (input.ndim() == 4 && is_4d_unit_last_step_slice(ranges) && input.is_standard_layout() &&
      ranges_within(input.shape(), ranges))
    return slice_last_axis_runs(input, ranges);
  return input.slice(ranges.first(input.ndim())).to_owned();
}

template <typename T>
Array<T> strided_slice(const Array<T>& input, std::span<const SliceRange> ranges) {
  return strided_slice(input.view(), ranges);
}

}  // namespace npu_utils::nd
