// `pad_array`: a new row-major array that adds positions holding one value at
// both ends of every axis, or crops them where an amount is negative. The
// output is filled with the value once and the kept box of the input is
// moved into it by the width kernels (one block copy per contiguous run).
#pragma once

#include <cstddef>
#include <span>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/border.h"
#include "npu-utils/src/ndarray/layout.h"
#include "npu-utils/src/ndarray/window_copy.h"

namespace npu_utils::nd {

// The output shape and the kept box of a padding.
struct PadPlan {
  Shape shape;
  SmallVec<WindowAxis> window;
};

// Checks a padding of an input shape, in this order: one pair per axis
// ("the length of padding should be equal to the number of dimensions, {},
// but was {} "), lengths before + L + after that fit a signed 64-bit count,
// every length positive ("output shape ({}) should be positive"), and an
// element count that fits (the shape error Overflow).
[[nodiscard]] Result<PadPlan> plan_padding(std::span<const std::size_t> shape,
                                           std::span<const Border> padding);

// Output position o holds the input element at o - before on every axis
// where that lies inside the input, else `value`. Any input strides.
template <typename T>
[[nodiscard]] Result<Array<T>> pad_array(const View<T>& input, std::span<const Border> padding,
                                         const T& value) {
  const PadPlan plan = TRY(plan_padding(input.shape(), padding));
  Array<T> out = Array<T>::full(plan.shape.span(), value);
  copy_window(sizeof(T), reinterpret_cast<std::byte*>(out.data()), out.layout(),
              reinterpret_cast<const std::byte*>(input.storage_base()), input.layout(),
              plan.window.span());
  return out;
}

template <typename T>
[[nodiscard]] Result<Array<T>> pad_array(const Array<T>& input, std::span<const Border> padding,
                                         const T& value) {
  return pad_array(input.view(), padding, value);
}

}  // namespace npu_utils::nd
