// CowArray<T>: an array that either borrows a view of elements held
// elsewhere or owns them; it copies only when a caller needs elements in an
// order the borrowed ones do not have. Reshaping a view re-views the elements
// when they are row-major and copies them otherwise.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/row_major_vec.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_utils::nd {

template <typename T>
class CowArray {
 public:
  // Borrows: the elements must outlive the CowArray.
  static CowArray borrowed(View<T> view) { return CowArray(std::move(view), std::nullopt); }
  static CowArray owned(Array<T> array) {
    View<T> v = array.view();
    // The view points into the vector's heap block, which moving the array
    // does not move.
    return CowArray(std::move(v), std::move(array));
  }

  bool is_owned() const { return owned_.has_value(); }
  bool is_view() const { return !owned_.has_value(); }
  const View<T>& view() const { return view_; }
  std::span<const std::size_t> shape() const { return view_.shape(); }
  std::size_t ndim() const { return view_.ndim(); }
  std::size_t len() const { return view_.len(); }

  // The owned array (row-major), copying borrowed elements.
  Array<T> into_owned() && {
    if (owned_) return std::move(*owned_);
    return view_.to_owned();
  }
  // The elements in row-major order; a row-major owned array gives up its
  // storage without copying.
  Storage<T> into_row_major_vec() && {
    return nd::into_row_major_vec(std::move(*this).into_owned());
  }

  CowArray(CowArray&& other) noexcept = default;
  CowArray& operator=(CowArray&& other) noexcept = default;
  // A copy borrows nothing new: an owned array is copied with its elements.
  CowArray(const CowArray& other) : view_(other.view_), owned_(other.owned_) {
    if (owned_) view_ = owned_->view();
  }
  CowArray& operator=(const CowArray& other) {
    if (this != &other) *this = CowArray(other);
    return *this;
  }

 private:
  CowArray(View<T> view, std::optional<Array<T>> owned)
      : view_(std::move(view)), owned_(std::move(owned)) {}

  View<T> view_;
  std::optional<Array<T>> owned_;
};

// The elements of a view under another shape of the same element count: a
// borrowed re-view when the view is row-major, else a row-major copy. Shape
// error IncompatibleShape when the counts differ.
template <typename T>
[[nodiscard]] Result<CowArray<T>> to_shape(const View<T>& view,
                                           std::span<const std::size_t> shape) {
  if (view.is_standard_layout()) {
    View<T> re = TRY(view.into_shape(shape));
    return CowArray<T>::borrowed(std::move(re));
  }
  Array<T> copy = TRY(view.to_owned().into_shape(shape));
  return CowArray<T>::owned(std::move(copy));
}

}  // namespace npu_utils::nd
