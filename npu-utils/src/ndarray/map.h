// The element-wise map frame: f applied to every element of a view into a
// new array of the same shape. A view whose elements fill one gap-free block
// (in any axis order, axes walked backwards included) is mapped as one flat
// run in memory order and the result keeps its layout; any other view is
// walked in row-major order, the innermost axis as a strided inner loop, into
// a row-major result. f runs exactly once per element, so no value depends
// on the walk. The result is allocated once and written once.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/array.h"

namespace npu_utils::nd {

namespace detail {

// Stops with a capacity overflow when `count` elements of `bytes` each do
// not fit in a signed machine word.
void check_capacity(std::size_t count, std::size_t bytes);

// Calls run(first_element_offset, inner_len, inner_stride) for every row
// along the innermost axis, in row-major order of the outer axes. The layout
// has at least one axis and no axis of size 0.
template <typename Run>
void for_each_row(const Layout& layout, Run&& run) {
  const std::size_t n = layout.ndim();
  const auto shape = layout.shape();
  const auto strides = layout.strides();
  const std::size_t inner = shape[n - 1];
  const std::ptrdiff_t inner_stride = strides[n - 1];
  Shape index(n - 1, 0);
  std::ptrdiff_t offset = layout.offset();
  do {
    run(offset, inner, inner_stride);
  } while (step_index(index.span(), offset, shape.first(n - 1), strides.first(n - 1)));
}

}  // namespace detail

// f(x) for every element x of `v`, into a new array of v's shape (see the
// file comment for its layout). f takes the element by value.
template <typename E, typename F>
auto map(const BasicView<E>& v, F&& f) {
  using T = typename BasicView<E>::value_type;
  using U = std::decay_t<std::invoke_result_t<F&, T>>;
  const Layout& layout = v.layout();
  if (layout.is_empty()) return Array<U>::adopt(v.shape(), Storage<U>());
  const std::size_t count = layout.len();
  detail::check_capacity(count, sizeof(U));
  Storage<U> out(count);
  U* dst = out.data();
  const T* base = v.storage_base();
  if (const auto run = layout.contiguous_run()) {
    const T* src = base + run->first;
    for (std::size_t k = 0; k < count; ++k) dst[k] = std::invoke(f, src[k]);
    // The result's element 0 sits where the input's does within its block.
    return Array<U>::adopt_layout(
        Layout::strided(layout.shape(), layout.strides(), layout.offset() - run->first),
        std::move(out));
  }
  if (layout.ndim() == 0) {
    dst[0] = std::invoke(f, base[layout.offset()]);
  } else {
    detail::for_each_row(layout, [&](std::ptrdiff_t first, std::size_t len, std::ptrdiff_t step) {
      const T* src = base + first;
      for (std::size_t j = 0; j < len; ++j)
        dst[j] = std::invoke(f, src[step * static_cast<std::ptrdiff_t>(j)]);
      dst += len;
    });
  }
  return Array<U>::adopt(v.shape(), std::move(out));
}

template <typename T, typename F>
auto map(const Array<T>& a, F&& f) {
  return map(a.view(), std::forward<F>(f));
}

// x = f(x) for every element of an owned array, in storage order.
template <typename T, typename F>
void map_inplace(Array<T>& a, F&& f) {
  const std::span<T> data = a.as_mut_span();
  T* p = data.data();
  for (std::size_t k = 0; k < data.size(); ++k) p[k] = std::invoke(f, p[k]);
}

}  // namespace npu_utils::nd
