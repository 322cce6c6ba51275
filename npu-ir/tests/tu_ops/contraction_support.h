// Plain references for the contraction-side stage tests: where a logical
// element of a buffer layout lies (by the layout's definition, one index at
// a time), a walk over every index of a shape, and error-text checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"

namespace npu_ir::tu_ops::testing {

// The element offset of `index` (one entry per axis: partitioning, in-slice,
// tail) in a buffer of `shape`: slices of power-of-two extents, in-slice
// rows of the aligned tail volume, the tail row-major.
inline std::uint64_t element_offset(const npu_ir_common::BufferShape& shape,
                                    const std::vector<std::uint64_t>& index) {
  const auto axes = shape.axes();
  const std::size_t np = shape.partitioning_shape().size();
  const std::size_t ns = shape.in_slice_shape().size();
  std::uint64_t tail = 0;
  for (std::size_t i = np + ns; i < axes.size(); ++i) tail = tail * axes[i].size + index[i];
  std::uint64_t row = 0;
  for (std::size_t i = np; i < np + ns; ++i) row = row * axes[i].size + index[i];
  std::uint64_t slice = 0;
  for (std::size_t i = 0; i < np; ++i) {
    std::uint64_t extent = 1;
    while (extent < axes[i].size) extent *= 2;
    slice = slice * extent + index[i];
  }
  return slice * shape.slice_volume() + row * shape.aligned_tail_volume() + tail;
}

// Calls f(index) for every index of `sizes`, row-major.
template <typename F>
void for_each_index(const std::vector<std::uint64_t>& sizes, F&& f) {
  for (const auto s : sizes) {
    if (s == 0) return;
  }
  std::vector<std::uint64_t> index(sizes.size(), 0);
  while (true) {
    f(index);
    std::size_t k = sizes.size();
    while (k > 0 && ++index[k - 1] == sizes[k - 1]) index[--k] = 0;
    if (k == 0) return;
  }
}

// The buffer layout of a stage's result.
inline const npu_ir_common::BufferShape& layout_of(const npu_ir_common::Tensor& t) {
  return **t.shape().as_buffer();
}

template <typename T>
void expect_error(const npu_utils::Result<T>& r, const std::string& text,
                  const std::string& what = {}) {
  ASSERT_FALSE(r) << what << ": expected an error containing \"" << text << "\"";
  EXPECT_NE(r.error().message().find(text), std::string::npos)
      << what << ": " << r.error().message();
}

}  // namespace npu_ir::tu_ops::testing
