// `strided_slice`: a new row-major array of the positions one range per
// axis selects (start, optional end, step; negative positions count from the
// axis end, a negative step walks down). The view is cut in place and copied
// by the width kernels: runs contiguous in the input become block copies.
#pragma once

#include <cstddef>
#include <span>

#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/slice_range.h"

namespace npu_utils::nd {

// Stops with "index out of bounds: the len is {} but the index is {}" when
// fewer ranges than axes are given.
void check_slice_ranges(std::size_t ndim, std::size_t ranges);

// Range k cuts axis k; ranges past the rank are not used. A range outside
// its axis or a step of 0 stops with the slicing texts of Layout::slice_axis
// ("assertion failed: start <= axis_len", "... end <= axis_len",
// "... step != 0"); no element outside the input is ever read.
template <typename T>
Array<T> strided_slice(const View<T>& input, std::span<const SliceRange> ranges) {
  check_slice_ranges(input.ndim(), ranges.size());
  return input.slice(ranges.first(input.ndim())).to_owned();
}

template <typename T>
Array<T> strided_slice(const Array<T>& input, std::span<const SliceRange> ranges) {
  return strided_slice(input.view(), ranges);
}

}  // namespace npu_utils::nd
