// Element-wise helpers over views: the map frame (map.h), zip two views of
// equal shape into a new row-major Array, and walk two views together in
// place.
// The walk is in logical row-major order, so results never depend on strides.
#pragma once

#include <functional>
#include <type_traits>
#include <vector>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/map.h"
#include "npu-utils/src/printed.h"

namespace npu_utils::nd {

namespace detail {
inline void check_same_shape(std::span<const std::size_t> a, std::span<const std::size_t> b) {
  if (!std::ranges::equal(a, b))
    invariant_failed(fmt::format("element-wise operation on arrays of shapes {} and {}",
                                 display_list(a), display_list(b)));
}
}  // namespace detail

// combine(...combine(combine(init, x0), x1)..., xn) over the elements in
// row-major order.
template <typename E, typename U, typename F>
U fold(const BasicView<E>& v, U init, F&& combine) {
  for (const auto& x : v) init = std::invoke(combine, std::move(init), x);
  return init;
}

// The sum of the elements in their own type, added in row-major order;
// integer sums wrap around.
template <typename E>
auto sum(const BasicView<E>& v) {
  using T = typename BasicView<E>::value_type;
  return fold(v, T{}, [](T acc, const T& x) {
    if constexpr (std::is_integral_v<T>) {
      using U = std::make_unsigned_t<T>;
      return static_cast<T>(static_cast<U>(static_cast<U>(acc) + static_cast<U>(x)));
    } else {
      return static_cast<T>(acc + x);
    }
  });
}

// f(a, b) for every pair of elements at the same index; the shapes must be
// equal (broadcast first where needed), else the operation stops.
template <typename EA, typename EB, typename F>
auto zip_map(const BasicView<EA>& a, const BasicView<EB>& b, F&& f) {
  detail::check_same_shape(a.shape(), b.shape());
  using A = typename BasicView<EA>::value_type;
  using B = typename BasicView<EB>::value_type;
  using U = std::decay_t<std::invoke_result_t<F&, const A&, const B&>>;
  Storage<U> out;
  out.reserve(a.len());
  const auto sa = a.as_contiguous_span();
  const auto sb = b.as_contiguous_span();
  if (sa && sb) {
    for (std::size_t k = 0; k < sa->size(); ++k) out.push_back(std::invoke(f, (*sa)[k], (*sb)[k]));
  } else {
    auto ib = b.begin();
    for (const auto& x : a) out.push_back(std::invoke(f, x, *ib++));
  }
  return Array<U>::adopt(a.shape(), std::move(out));
}

// True when the shapes are equal and so is every pair of elements (by ==,
// so a NaN is unequal to itself).
template <typename EA, typename EB>
bool equal_elements(const BasicView<EA>& a, const BasicView<EB>& b) {
  if (!std::ranges::equal(a.shape(), b.shape())) return false;
  auto ib = b.begin();
  for (const auto& x : a)
    if (!(x == *ib++)) return false;
  return true;
}

// f(a_element&, b_element) for every pair at the same index, in row-major
// order; the shapes must be equal.
template <typename EA, typename EB, typename F>
void zip_for_each(const BasicView<EA>& a, const BasicView<EB>& b, F&& f) {
  detail::check_same_shape(a.shape(), b.shape());
  auto ib = b.begin();
  for (auto& x : a) std::invoke(f, x, *ib++);
}

}  // namespace npu_utils::nd
