// Non-owning strided views of n-dimensional arrays: View<T> (read-only) and
// ViewMut<T> (writable). A view is the storage's element 0 plus a Layout; it
// is built only with a checked layout, so every element it reaches lies in
// the storage it was made from. Views are shallow, like spans: copying one
// copies the layout, never the elements.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/copy_kernels.h"
#include "npu-utils/src/ndarray/layout.h"

namespace npu_utils::nd {

template <typename T>
class Array;

// Walks the elements of a view in logical row-major order (last axis
// fastest). It refers to the view's layout: the view must outlive it.
template <typename E>
class ElementIterator {
 public:
  using value_type = std::remove_const_t<E>;
  using difference_type = std::ptrdiff_t;
  using reference = E&;
  using pointer = E*;
  using iterator_category = std::forward_iterator_tag;

  ElementIterator() = default;
  ElementIterator(E* base, const Layout* layout)
      : base_(base),
        layout_(layout),
        index_(layout->ndim(), 0),
        offset_(layout->offset()),
        remaining_(layout->len()) {}

  E& operator*() const { return base_[offset_]; }
  E* operator->() const { return base_ + offset_; }
  ElementIterator& operator++() {
    if (--remaining_ != 0) step_index(index_.span(), offset_, layout_->shape(), layout_->strides());
    return *this;
  }
  ElementIterator operator++(int) {
    ElementIterator before = *this;
    ++*this;
    return before;
  }
  // Iterators of one view compare by the number of elements left.
  friend bool operator==(const ElementIterator& a, const ElementIterator& b) {
    return a.remaining_ == b.remaining_;
  }

 private:
  E* base_ = nullptr;
  const Layout* layout_ = nullptr;
  Shape index_;
  std::ptrdiff_t offset_ = 0;
  std::size_t remaining_ = 0;
};

// E is `const T` for a read-only view and `T` for a writable one.
template <typename E>
class BasicView {
 public:
  using value_type = std::remove_const_t<E>;
  using element_type = E;
  using iterator = ElementIterator<E>;
  static constexpr bool kMutable = !std::is_const_v<E>;
  static_assert(std::is_trivially_copyable_v<value_type>,
                "array elements are moved as bytes and must be trivially copyable");

  // An empty one-axis view (shape [0]).
  BasicView() : layout_(Layout::row_major(std::array<std::size_t, 1>{0})) {}

  // A view of `storage` with a layout whose every reachable element lies in
  // it; otherwise the error "layout exceeds the storage".
  [[nodiscard]] static Result<BasicView> from_layout(std::span<E> storage, Layout layout) {
    TRY(layout.check_fits(storage.size()));
    return BasicView(storage.data(), std::move(layout));
  }
  // Row-major from element 0 of the storage.
  [[nodiscard]] static Result<BasicView> from_shape(std::span<E> storage,
                                                    std::span<const std::size_t> shape) {
    return from_layout(storage, Layout::row_major(shape));
  }
  [[nodiscard]] static Result<BasicView> from_shape(std::span<E> storage,
                                                    std::initializer_list<std::size_t> shape) {
    return from_shape(storage, std::span<const std::size_t>(shape.begin(), shape.size()));
  }

  // Sizes and signed strides (in elements) from an element offset; an error
  // also when the two lists differ in length.
  [[nodiscard]] static Result<BasicView> from_strided(std::span<E> storage,
                                                      std::span<const std::size_t> shape,
                                                      std::span<const std::ptrdiff_t> strides,
                                                      std::ptrdiff_t offset = 0) {
    if (shape.size() != strides.size())
      return fail("a layout of {} sizes was given {} strides", shape.size(), strides.size());
    return from_layout(storage, Layout::strided(shape, strides, offset));
  }

  // A writable view reads as a read-only one.
  operator BasicView<const value_type>() const requires kMutable {
    return BasicView<const value_type>(base_, layout_);
  }
  BasicView<const value_type> view() const { return BasicView<const value_type>(base_, layout_); }

  const Layout& layout() const { return layout_; }
  std::size_t ndim() const { return layout_.ndim(); }
  std::span<const std::size_t> shape() const { return layout_.shape(); }
  std::span<const std::ptrdiff_t> strides() const { return layout_.strides(); }
  // Element offset of the first element from element 0 of the storage.
  std::ptrdiff_t offset() const { return layout_.offset(); }
  std::size_t len() const { return layout_.len(); }
  bool is_empty() const { return layout_.is_empty(); }
  // Element 0 of the storage (not the first element of the view).
  E* storage_base() const { return base_; }

  // Checked element access: stops when the index has the wrong number of
  // axes or lies outside the shape.
  E& at(std::span<const std::size_t> index) const { return base_[layout_.offset_of(index)]; }
  E& at(std::initializer_list<std::size_t> index) const {
    return at(std::span<const std::size_t>(index.begin(), index.size()));
  }

  iterator begin() const { return iterator(base_, &layout_); }
  iterator end() const { return iterator(); }

  // Layout changes: each returns a new view of the same elements.
  BasicView slice(std::span<const SliceRange> ranges) const { return with(&Layout::slice, ranges); }
  BasicView slice(std::initializer_list<SliceRange> ranges) const {
    return slice(std::span<const SliceRange>(ranges.begin(), ranges.size()));
  }
  BasicView slice_axis(std::size_t axis, const SliceRange& range) const {
    return with(&Layout::slice_axis, axis, range);
  }
  BasicView index_axis(std::size_t axis, std::size_t index) const {
    return with(&Layout::index_axis, axis, index);
  }
  // A new axis of stride 0 before `axis`, of size `len`.
  BasicView insert_axis(std::size_t axis, std::size_t len = 1) const {
    return with(&Layout::insert_axis, axis, len);
  }
  // The sub-views at each index of one axis, in order (the axis removed).
  std::vector<BasicView> axis_views(std::size_t axis) const {
    std::vector<BasicView> out;
    if (axis >= ndim())
      invariant_failed(
          fmt::format("axis {} is out of bounds for an array of {} axes", axis, ndim()));
    out.reserve(shape()[axis]);
    for (std::size_t k = 0; k < shape()[axis]; ++k) out.push_back(index_axis(axis, k));
    return out;
  }
  // Removes an axis of size 1 (stops for another size).
  BasicView remove_axis(std::size_t axis) const {
    if (axis < ndim() && shape()[axis] != 1)
      invariant_failed(fmt::format("cannot remove axis {} of size {}", axis, shape()[axis]));
    return index_axis(axis, 0);
  }
  BasicView permuted_axes(std::span<const std::size_t> positions) const {
    return with(&Layout::permute_axes, positions);
  }
  BasicView permuted_axes(std::initializer_list<std::size_t> positions) const {
    return permuted_axes(std::span<const std::size_t>(positions.begin(), positions.size()));
  }
  BasicView reversed_axes() const { return with(&Layout::reverse_axes); }
  BasicView inverted_axis(std::size_t axis) const { return with(&Layout::invert_axis, axis); }

  // Broadcasting repeats elements, so the result is read-only.
  [[nodiscard]] Result<BasicView<const value_type>> broadcast_to(
      std::span<const std::size_t> shape) const {
    Layout l = TRY(layout_.broadcast_to(shape));
    return BasicView<const value_type>(base_, std::move(l));
  }
  [[nodiscard]] Result<BasicView<const value_type>> broadcast_to(
      std::initializer_list<std::size_t> shape) const {
    return broadcast_to(std::span<const std::size_t>(shape.begin(), shape.size()));
  }

  // Another shape over the same elements; only for a row-major view.
  [[nodiscard]] Result<BasicView> into_shape(std::span<const std::size_t> shape) const {
    Layout l = TRY(layout_.reshaped(shape));
    return BasicView(base_, std::move(l));
  }
  [[nodiscard]] Result<BasicView> into_shape(std::initializer_list<std::size_t> shape) const {
    return into_shape(std::span<const std::size_t>(shape.begin(), shape.size()));
  }

  bool is_standard_layout() const { return layout_.is_standard_layout(); }
  // The elements as one span when the view is row-major.
  std::optional<std::span<E>> as_contiguous_span() const {
    if (!is_standard_layout()) return std::nullopt;
    if (is_empty()) return std::span<E>();
    return std::span<E>(base_ + offset(), len());
  }

  // A row-major copy of the elements.
  Array<value_type> to_owned() const;
  // The elements in row-major order.
  std::vector<value_type> to_vec() const;

  // Writes one value into every element.
  void fill(const value_type& value) const requires kMutable {
    fill_elements(sizeof(value_type), bytes(base_), layout_, as_bytes(&value));
  }
  // Copies `src` (broadcast to this view's shape) into this view. Fails when
  // the shapes do not broadcast; overlapping views are copied as if the
  // source had been read first.
  [[nodiscard]] Result<void> assign(
      const BasicView<const value_type>& src) const requires kMutable {
    auto source = TRY(src.broadcast_to(shape()));
    copy_elements(sizeof(value_type), bytes(base_), layout_, as_bytes(source.storage_base()),
                  source.layout());
    return {};
  }

 private:
  template <typename>
  friend class BasicView;
  template <typename>
  friend class Array;

  BasicView(E* base, Layout layout) : base_(base), layout_(std::move(layout)) {}

  template <typename Op, typename... Args>
  BasicView with(Op op, Args&&... args) const {
    BasicView out = *this;
    (out.layout_.*op)(std::forward<Args>(args)...);
    return out;
  }
  static std::byte* bytes(value_type* p) { return reinterpret_cast<std::byte*>(p); }
  static const std::byte* as_bytes(const value_type* p) {
    return reinterpret_cast<const std::byte*>(p);
  }

  E* base_ = nullptr;
  Layout layout_;
};

template <typename T>
using View = BasicView<const T>;
template <typename T>
using ViewMut = BasicView<T>;

}  // namespace npu_utils::nd

// Array<T> completes to_owned(); either header may be included first.
#include "npu-utils/src/ndarray/array.h"
