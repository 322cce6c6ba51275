// Array<T>: an owned n-dimensional array, its elements held in row-major
// order in one vector. It hands out View and ViewMut for every shape
// operation; copying a view back into an Array gives a row-major copy.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/shape_error.h"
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
    return Array(std::vector<T>(count_of(shape), value), shape);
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
    return Array(std::move(elements), shape);
  }
  [[nodiscard]] static Result<Array> from_vec(std::initializer_list<std::size_t> shape,
                                              std::vector<T> elements) {
    return from_vec(std::span<const std::size_t>(shape.begin(), shape.size()), std::move(elements));
  }
  // f(std::span<const std::size_t> index) at every index, in row-major order.
  template <typename F>
  static Array from_fn(std::span<const std::size_t> shape, F&& f) {
    std::vector<T> elements;
    elements.reserve(count_of(shape));
    for_each_index(shape,
                   [&](std::span<const std::size_t> index) { elements.push_back(f(index)); });
    return Array(std::move(elements), shape);
  }

  // Adopts row-major elements whose number the caller knows to match the
  // shape; stops otherwise.
  static Array adopt(std::span<const std::size_t> shape, std::vector<T> elements) {
    if (count_of(shape) != elements.size())
      invariant_failed(fmt::format("cannot arrange {} elements as shape {}", elements.size(),
                                   display_list(shape)));
    return Array(std::move(elements), shape);
  }

  const Layout& layout() const { return layout_; }
  std::size_t ndim() const { return layout_.ndim(); }
  std::span<const std::size_t> shape() const { return layout_.shape(); }
  std::span<const std::ptrdiff_t> strides() const { return layout_.strides(); }
  std::size_t len() const { return data_.size(); }
  bool is_empty() const { return data_.empty(); }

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

  // The elements in row-major order.
  std::span<const T> as_span() const { return data_; }
  std::span<T> as_mut_span() { return data_; }
  const T* data() const { return data_.data(); }
  T* data() { return data_.data(); }
  auto begin() const { return data_.begin(); }
  auto end() const { return data_.end(); }
  auto begin() { return data_.begin(); }
  auto end() { return data_.end(); }

  // Gives up the element vector (row-major) without copying.
  std::vector<T> into_vec() && { return std::move(data_); }
  // The same elements under another shape of equal element count; else the
  // shape error IncompatibleShape.
  [[nodiscard]] Result<Array> into_shape(std::span<const std::size_t> shape) && {
    TRY(layout_.reshaped(shape));
    return Array(std::move(data_), shape);
  }

  void fill(const T& value) { std::fill(data_.begin(), data_.end(), value); }

  friend bool operator==(const Array& a, const Array& b) {
    return std::ranges::equal(a.shape(), b.shape()) && a.data_ == b.data_;
  }

 private:
  template <typename>
  friend class BasicView;

  Array(std::vector<T> data, std::span<const std::size_t> shape)
      : data_(std::move(data)), layout_(Layout::row_major(shape)) {}

  static std::size_t count_of(std::span<const std::size_t> shape) {
    const auto count = checked_element_count(shape);
    if (!count) invariant_failed("array element count overflows");
    return *count;
  }

  std::vector<T> data_;
  Layout layout_;
};

template <typename E>
Array<typename BasicView<E>::value_type> BasicView<E>::to_owned() const {
  using T = value_type;
  std::vector<T> data(len());
  const Layout dst = Layout::row_major(shape());
  copy_elements(sizeof(T), reinterpret_cast<std::byte*>(data.data()), dst,
                reinterpret_cast<const std::byte*>(base_), layout_);
  return Array<T>(std::move(data), shape());
}

template <typename E>
std::vector<typename BasicView<E>::value_type> BasicView<E>::to_vec() const {
  return to_owned().into_vec();
}

}  // namespace npu_utils::nd
