// The elements of owned arrays and of views as one plain vector in row-major
// order (last axis fastest): the form in which tensors store their data.
#pragma once

#include <utility>
#include <vector>

#include "npu-utils/src/ndarray/array.h"

namespace npu_utils::nd {

// An owned array's own storage (allocation, length and capacity) when it is
// in standard layout, else a new vector of exactly its element count.
template <typename T>
Storage<T> into_row_major_vec(Array<T> array) {
  return std::move(array).into_storage();
}

// A new vector holding copies of a view's elements (one block copy when the
// view is in standard layout); the viewed elements are only read.
template <typename E>
std::vector<typename BasicView<E>::value_type> to_row_major_vec(const BasicView<E>& view) {
  return view.to_vec();
}

}  // namespace npu_utils::nd
