// `mask_array`: a new row-major array of the input's shape in which, along
// every axis, a leading band of `before` positions and the positions past
// the kept input content carry one value. The output is filled with the
// value once and the kept box of the input is moved into it.
#pragma once

#include <cstddef>
#include <span>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/border.h"
#include "npu-utils/src/ndarray/layout.h"
#include "npu-utils/src/ndarray/window_copy.h"

namespace npu_utils::nd {

// Checks a masking of an input shape, in this order: one pair per axis ("the
// length of masking should be equal to the number of dimensions {}, but was
// {}"), then before + after at most the length on every axis ("the masking
// {} should not exceed shape {}"), then no entry with both counts negative
// ("the masking {} should not be negative"). Returns the kept box.
[[nodiscard]] Result<SmallVec<WindowAxis>> plan_masking(std::span<const std::size_t> shape,
                                                        std::span<const Border> masking);

// Output index i holds the input element at i - before when, on every axis,
// 0 <= i - before < length - after; else `value`. Any input strides; no
// input element outside that box is read.
template <typename T>
[[nodiscard]] Result<Array<T>> mask_array(const View<T>& input, std::span<const Border> masking,
                                          const T& value) {
  const SmallVec<WindowAxis> window = TRY(plan_masking(input.shape(), masking));
  Array<T> out = Array<T>::full(input.shape(), value);
  copy_window(sizeof(T), reinterpret_cast<std::byte*>(out.data()), out.layout(),
              reinterpret_cast<const std::byte*>(input.storage_base()), input.layout(),
              window.span());
  return out;
}

}  // namespace npu_utils::nd
