// Array<T>: an owned n-dimensional array, its elements held in one block of
// storage, row-major unless a kernel built it in its input's memory order
// (any axis order, axes walked backwards). It hands out View and ViewMut for
// every shape operation; copying a view back into an Array gives a row-major
// copy.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/shape_error.h"
#include "npu-utils/src/ndarray/storage.h"
#include "npu-utils/src/ndarray/view.h"
#include "npu-utils/src/printed.h"

namespace npu_utils::nd {

template <typename T>
class Array {
  static_assert(!std::is_same_v<T, bool>, "use std::uint8_t elements for flags");

 public:
  using value_type = T;

  // An empty one-axis array (shape [0]).
  Array() : layout_(Layout::row_major(std::array<std::size_t, 1>{0})) {}

  // Every element value-initialised (zero for numbers).
  static Array zeros(std::span<const std::size_t> shape) { return full(shape, T{}); }
  static Array zeros(std::initializer_list<std::size_t> shape) {
    return zeros(std::span<const std::size_t>(shape.begin(), shape.size()));
  }
  static Array full(std::span<const std::size_t> shape, const T& value) {
    return Array(Storage<T>(count_of(shape), value), shape);
  }
  // Adopts row-major elements. Fails with the shape error OutOfBounds when
  // there are fewer than the shape holds, IncompatibleShape when there are
  // more, and Overflow when the shape's element count does not fit.
  [[nodiscard]] static Result<Array> from_vec(std::span<const std::size_t> shape,
                                              std::vector<T> elements) {
    const auto count = checked_element_count(shape);
    if (!count) return fail_shape(ShapeErrorKind::Overflow);
    if (elements.size() < *count) return fail_shape(ShapeErrorKind::OutOfBounds);
    if (elements.size() > *count) return fail_shape(ShapeErrorKind::IncompatibleShape);
    return Array(Storage<T>(elements.begin(), elements.end()), shape);
  }
  [[nodiscard]] static Result<Array> from_vec(std::initializer_list<std::size_t> shape,
                                              std::vector<T> elements) {
    return from_vec(std::span<const std::size_t>(shape.begin(), shape.size()), std::move(elements));
  }
  // f(std::span<const std::size_t> index) at every index, in row-major order.
  template <typename F>
  static Array from_fn(std::span<const std::size_t> shape, F&& f) {
    Storage<T> elements;
    elements.reserve(count_of(shape));
    for_each_index(shape,
                   [&](std::span<const std::size_t> index) { elements.push_back(f(index)); });
    return Array(std::move(elements), shape);
  }

  // Adopts row-major elements whose number the caller knows to match the
  // shape; stops otherwise. Storage is taken over, a vector copied.
  static Array adopt(std::span<const std::size_t> shape, Storage<T> elements) {
    check_count(shape, elements.size());
    return Array(std::move(elements), shape);
  }
  static Array adopt(std::span<const std::size_t> shape, const std::vector<T>& elements) {
    check_count(shape, elements.size());
    return Array(Storage<T>(elements.begin(), elements.end()), shape);
  }
  // Adopts elements laid out by `layout`, which must reach every element of
  // the storage exactly once (a contiguous layout in any axis order); stops
  // otherwise.
  static Array adopt_layout(Layout layout, Storage<T> elements) {
    check_count(layout.shape(), elements.size());
    if (!layout.is_empty()) {
      const auto run = layout.contiguous_run();
      if (!run || run->first != 0 || layout.check_fits(elements.size()).has_value() == false)
        invariant_failed("an array layout must fill its storage");
    }
    return Array(std::move(elements), std::move(layout));
  }

  const Layout& layout() const { return layout_; }
  std::size_t ndim() const { return layout_.ndim(); }
  std::span<const std::size_t> shape() const { return layout_.shape(); }
  std::span<const std::ptrdiff_t> strides() const { return layout_.strides(); }
  std::size_t len() const { return data_.size(); }
  bool is_empty() const { return data_.empty(); }
  // Whether the elements are stored in row-major order.
  bool is_standard_layout() const { return layout_.is_standard_layout(); }

  View<T> view() const { return View<T>(data_.data(), layout_); }
  ViewMut<T> view_mut() { return ViewMut<T>(data_.data(), layout_); }

  const T& at(std::span<const std::size_t> index) const { return data_[layout_.offset_of(index)]; }
  T& at(std::span<const std::size_t> index) { return data_[layout_.offset_of(index)]; }
  const T& at(std::initializer_list<std::size_t> index) const {
    return at(std::span<const std::size_t>(index.begin(), index.size()));
  }
  T& at(std::initializer_list<std::size_t> index) {
    return at(std::span<const std::size_t>(index.begin(), index.size()));
  }

  // The elements in storage order: row-major for every array but those a
  // map built in its input's memory order (see is_standard_layout).
  std::span<const T> as_span() const { return data_; }
  std::span<T> as_mut_span() { return data_; }
  const T* data() const { return data_.data(); }
  T* data() { return data_.data(); }
  auto begin() const { return data_.begin(); }
  auto end() const { return data_.end(); }
  auto begin() { return data_.begin(); }
  auto end() { return data_.end(); }

  // The same array in row-major order (moved when it already is).
  Array into_standard_layout() && {
    if (is_standard_layout()) return Array(std::move(data_), shape());
    return view().to_owned();
  }
  // Gives up the storage in row-major order, without copying when the
  // array is row-major.
  Storage<T> into_storage() && { return std::move(*this).into_standard_layout().data_; }
  // The elements in row-major order as a plain vector (a copy).
  std::vector<T> into_vec() && {
    Storage<T> s = std::move(*this).into_storage();
    return std::vector<T>(s.begin(), s.end());
  }
  // The same elements in row-major order under another shape of equal
  // element count; else the shape error IncompatibleShape.
  [[nodiscard]] Result<Array> into_shape(std::span<const std::size_t> shape) && {
    Array standard = std::move(*this).into_standard_layout();
    TRY(standard.layout_.reshaped(shape));
    return Array(std::move(standard.data_), shape);
  }

  void fill(const T& value) { std::fill(data_.begin(), data_.end(), value); }

  // Equal shapes and equal elements at every index, whatever the storage
  // order.
  friend bool operator==(const Array& a, const Array& b) {
    if (!std::ranges::equal(a.shape(), b.shape())) return false;
    if (a.layout_ == b.layout_) return a.data_ == b.data_;
    auto ib = b.view().begin();
    for (const T& x : a.view())
      if (!(x == *ib++)) return false;
    return true;
  }

 private:
  template <typename>
  friend class BasicView;

  Array(Storage<T> data, std::span<const std::size_t> shape)
      : data_(std::move(data)), layout_(Layout::row_major(shape)) {}
  Array(Storage<T> data, Layout layout) : data_(std::move(data)), layout_(std::move(layout)) {}

  static std::size_t count_of(std::span<const std::size_t> shape) {
    const auto count = checked_element_count(shape);
    if (!count) invariant_failed("array element count overflows");
    return *count;
  }
  static void check_count(std::span<const std::size_t> shape, std::size_t count) {
    if (count_of(shape) != count)
      invariant_failed(
          fmt::format("cannot arrange {} elements as shape {}", count, display_list(shape)));
  }

  Storage<T> data_;
  Layout layout_;
};

template <typename E>
Array<typename BasicView<E>::value_type> BasicView<E>::to_owned() const {
  using T = value_type;
  Storage<T> data(len());
  const Layout dst = Layout::row_major(shape());
  copy_elements(sizeof(T), reinterpret_cast<std::byte*>(data.data()), dst,
                reinterpret_cast<const std::byte*>(base_), layout_);
  return Array<T>(std::move(data), shape());
}

template <typename E>
std::vector<typename BasicView<E>::value_type> BasicView<E>::to_vec() const {
  std::vector<value_type> data(len());
  copy_elements(sizeof(value_type), reinterpret_cast<std::byte*>(data.data()),
                Layout::row_major(shape()), reinterpret_cast<const std::byte*>(base_), layout_);
  return data;
}

}  // namespace npu_utils::nd
