// Joining arrays end to end along an existing axis. The shape rules are
// checked once, untyped; the elements move through the width kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/layout.h"

namespace npu_utils::nd {

// The shape of the parts joined along `axis`. Shape errors: Unsupported for
// no parts, OutOfBounds for an axis not below the rank, IncompatibleShape
// when ranks or sizes off `axis` differ, Overflow when the result is too big.
[[nodiscard]] Result<Shape> joined_shape(std::size_t axis,
                                         std::span<const std::span<const std::size_t>> shapes);

// A new row-major array holding the parts one after another along `axis`.
template <typename T>
[[nodiscard]] Result<Array<T>> concatenate(std::size_t axis, std::span<const View<T>> parts) {
  std::vector<std::span<const std::size_t>> shapes;
  shapes.reserve(parts.size());
  for (const auto& p : parts) shapes.push_back(p.shape());
  const Shape shape = TRY(joined_shape(axis, shapes));
  Array<T> out = Array<T>::zeros(shape.span());
  const ViewMut<T> all = out.view_mut();
  std::int64_t at = 0;
  for (const auto& p : parts) {
    const auto n = static_cast<std::int64_t>(p.shape()[axis]);
    const auto dst = all.slice_axis(axis, SliceRange::range(at, at + n));
    copy_elements(sizeof(T), reinterpret_cast<std::byte*>(dst.storage_base()), dst.layout(),
                  reinterpret_cast<const std::byte*>(p.storage_base()), p.layout());
    at += n;
  }
  return out;
}

template <typename T>
[[nodiscard]] Result<Array<T>> concatenate(std::size_t axis, std::initializer_list<View<T>> parts) {
  return concatenate<T>(axis, std::span<const View<T>>(parts.begin(), parts.size()));
}

}  // namespace npu_utils::nd
