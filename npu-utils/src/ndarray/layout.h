// The element layout of a strided n-dimensional array: per-axis sizes, signed
// per-axis strides and the offset of the first element, all counted in
// elements. Every shape operation of the array views (slicing, permuting,
// broadcasting, reshaping) is a change of layout and lives here, untyped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/slice_range.h"
#include "npu-utils/src/ndarray/small_vec.h"

namespace npu_utils::nd {

using Shape = SmallVec<std::size_t>;
using Strides = SmallVec<std::ptrdiff_t>;

// The number of elements of a shape (1 for no axes), or none when it does not
// fit in a signed machine word.
std::optional<std::size_t> checked_element_count(std::span<const std::size_t> shape);

// The row-major strides of a shape: the last axis 1, each earlier axis the
// product of the sizes after it.
Strides row_major_strides(std::span<const std::size_t> shape);

// The shape two shapes broadcast to together (aligned at their last axes; an
// axis of size 1 stretches), or the shape error IncompatibleShape (or
// Overflow when the common shape has too many elements).
[[nodiscard]] Result<Shape> broadcast_shapes(std::span<const std::size_t> a,
                                             std::span<const std::size_t> b);

// Where a contiguous layout's elements lie: `first` is the lowest element
// offset, and the elements fill `first` .. `first` + len() - 1.
struct ContiguousRun {
  std::ptrdiff_t first;
};

class Layout {
 public:
  // Zero axes: a single element at offset 0.
  Layout() = default;
  static Layout row_major(std::span<const std::size_t> shape, std::ptrdiff_t offset = 0);
  // Stops when the two lists differ in length.
  static Layout strided(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                        std::ptrdiff_t offset);

  std::size_t ndim() const { return shape_.size(); }
  std::span<const std::size_t> shape() const { return shape_; }
  std::span<const std::ptrdiff_t> strides() const { return strides_; }
  std::ptrdiff_t offset() const { return offset_; }
  // The number of elements (1 for no axes).
  std::size_t len() const;
  bool is_empty() const;

  // Checks that every element the layout reaches lies in a storage of
  // `storage_len` elements, and that its element count and offsets fit in a
  // signed machine word. A layout with an axis of size 0 reaches no element.
  [[nodiscard]] Result<void> check_fits(std::size_t storage_len) const;
  // The lowest and highest element offset reached; none when empty. The
  // layout must have passed check_fits.
  std::optional<std::pair<std::ptrdiff_t, std::ptrdiff_t>> reach() const;

  // The element offset of an index; stops when the index has the wrong
  // number of axes or lies outside the shape.
  std::ptrdiff_t offset_of(std::span<const std::size_t> index) const;

  // Row-major test: walking the axes from the last, skipping axes of size 1,
  // each stride equals the product of the sizes already walked. A layout
  // with an axis of size 0 counts as row-major.
  bool is_standard_layout() const;
  // The layout's run when its elements fill one gap-free block in some
  // order of the axes, none otherwise (and for an empty layout). The test:
  // strides equal to the row-major strides; else, for one axis, stride -1;
  // else, with the axes ordered by increasing absolute stride (ties in axis
  // order) and axes of size 1 skipped, each absolute stride equals the
  // product of the sizes before it. Column-major, permuted and reversed
  // layouts pass; gaps and broadcast axes (stride 0, size above 1) do not.
  std::optional<ContiguousRun> contiguous_run() const;

  // Cuts one axis (see SliceRange). Stops with "assertion failed: start <=
  // axis_len", "... end <= axis_len" or "... step != 0".
  void slice_axis(std::size_t axis, const SliceRange& range);
  // Cuts the first ranges.size() axes; the others stay whole.
  void slice(std::span<const SliceRange> ranges);
  // Fixes one axis at an index and removes it.
  void index_axis(std::size_t axis, std::size_t index);
  // Inserts an axis of stride 0 before `axis` (0 to ndim()): every position
  // along it shows the same elements.
  void insert_axis(std::size_t axis, std::size_t len = 1);
  // New axis k is old axis positions[k]; stops unless positions is a
  // permutation of 0 .. ndim()-1.
  void permute_axes(std::span<const std::size_t> positions);
  // Reverses the order of the axes.
  void reverse_axes();
  // Walks one axis backwards.
  void invert_axis(std::size_t axis);

  // The layout seen with a target shape (numpy rules: new leading axes and
  // axes of size 1 get stride 0), or an error when the shapes do not fit
  // (the shape error Overflow when the target has too many elements).
  [[nodiscard]] Result<Layout> broadcast_to(std::span<const std::size_t> shape) const;
  // A row-major layout of another shape over the same elements; only for a
  // row-major layout (else the shape error IncompatibleLayout) with the same
  // element count (else IncompatibleShape).
  [[nodiscard]] Result<Layout> reshaped(std::span<const std::size_t> shape) const;

  friend bool operator==(const Layout&, const Layout&) = default;

 private:
  Shape shape_;
  Strides strides_;
  std::ptrdiff_t offset_ = 0;
};

// Advances a row-major index over a shape by one position, updating the
// element offset by the strides. Returns false after the last position (the
// index is then all zeros again).
inline bool step_index(std::span<std::size_t> index, std::ptrdiff_t& offset,
                       std::span<const std::size_t> shape,
                       std::span<const std::ptrdiff_t> strides) {
  for (std::size_t k = index.size(); k-- > 0;) {
    if (++index[k] < shape[k]) {
      offset += strides[k];
      return true;
    }
    offset -= strides[k] * static_cast<std::ptrdiff_t>(shape[k] - 1);
    index[k] = 0;
  }
  return false;
}

// Calls f(std::span<const std::size_t> index) for every index of a shape in
// row-major order (once, with an empty index, for no axes; never when a size
// is 0).
template <typename F>
void for_each_index(std::span<const std::size_t> shape, F&& f) {
  for (std::size_t s : shape)
    if (s == 0) return;
  Shape index(shape.size(), 0);
  while (true) {
    f(std::span<const std::size_t>(index.data(), index.size()));
    std::size_t k = index.size();
    while (k > 0 && ++index[k - 1] == shape[k - 1]) {
      index[k - 1] = 0;
      --k;
    }
    if (k == 0) return;
  }
}

}  // namespace npu_utils::nd
