// Lane and window reductions, walked through the view's strides in place.
#include "npu-alu/src/kernels/lane_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "npu-alu/src/float_conversion.h"
#include "npu-utils/src/ndarray/map_zip.h"

namespace npu_alu {

namespace nd = npu_utils::nd;
using npu_utils::bf16;

namespace {

// "best > candidate" under each lane type's order.
template <typename E>
bool greater(const E& a, const E& b) {
  if constexpr (std::is_same_v<E, bf16>) {
    return a.to_f32() > b.to_f32();
  } else {
    return a > b;
  }
}

// The window maximum's step: the running maximum m gives way to c unless
// m is greater (so ties and NaN go to the later element).
template <typename E>
void keep_max(E& m, const E& c) {
  if (!greater(m, c)) m = c;
}

template <typename T>
constexpr std::string_view index_type_name() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  return "i64";
}

// Calls f(pointer to the lane's first element) for every lane along `axis`,
// in row-major order of the other axes.
template <typename E, typename F>
void for_each_lane(const nd::View<E>& values, std::size_t axis, F&& f) {
  const nd::View<E> starts = values.index_axis(axis, 0);
  for (auto it = starts.begin(); it != starts.end(); ++it) f(&*it);
}

// The last of equal maxima: from the start, a candidate wins unless the
// best so far is greater; the index counts up in T.
template <typename E, typename T>
T argmax_lane_last(const E* lane, std::size_t n, std::ptrdiff_t step) {
  const E* best = lane;
  T index = 0;
  T k = 0;
  for (std::size_t j = 1; j < n; ++j) {
    ++k;
    const E* c = lane + static_cast<std::ptrdiff_t>(j) * step;
    if (!greater(*best, *c)) {
      best = c;
      index = k;
    }
  }
  return index;
}

// The first of equal maxima: the same rule walked from the end, the index
// counting down in T from `last_index` (n - 1).
template <typename E, typename T>
T argmax_lane_first(const E* lane, std::size_t n, std::ptrdiff_t step, T last_index) {
  const E* best = lane + static_cast<std::ptrdiff_t>(n - 1) * step;
  T index = last_index;
  T k = last_index;
  for (std::size_t j = n - 1; j-- > 0;) {
    --k;
    const E* c = lane + static_cast<std::ptrdiff_t>(j) * step;
    if (!greater(*best, *c)) {
      best = c;
      index = k;
    }
  }
  return index;
}

}  // namespace

template <typename E, typename T>
npu_utils::Result<nd::Array<T>> argmax_along_axis(const nd::View<E>& values, std::size_t axis,
                                                  bool select_last_index) {
  if (axis >= values.ndim())
    return npu_utils::fail("axis {} is out of bounds for an array of {} axes", axis, values.ndim());
  std::vector<std::size_t> out_shape(values.shape().begin(), values.shape().end());
  const std::size_t n = out_shape[axis];
  out_shape.erase(out_shape.begin() + static_cast<std::ptrdiff_t>(axis));
  const std::size_t lanes = nd::checked_element_count(out_shape).value_or(0);
  if (lanes == 0) return nd::Array<T>::adopt(out_shape, nd::Storage<T>());
  if (n == 0 || n - 1 > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
    return npu_utils::fail("axis size {} does not fit the index type {}", n, index_type_name<T>());
  const std::ptrdiff_t step = values.strides()[axis];
  const T last_index = static_cast<T>(n - 1);
  nd::Storage<T> out(lanes);
  T* dst = out.data();
  for_each_lane(values, axis, [&](const E* lane) {
    *dst++ = select_last_index ? argmax_lane_last<E, T>(lane, n, step)
                               : argmax_lane_first<E, T>(lane, n, step, last_index);
  });
  return nd::Array<T>::adopt(out_shape, std::move(out));
}

#define NPU_ARGMAX_INSTANCES(E)                                                           \
  template npu_utils::Result<nd::Array<std::int8_t>> argmax_along_axis<E, std::int8_t>(   \
      const nd::View<E>&, std::size_t, bool);                                             \
  template npu_utils::Result<nd::Array<std::int16_t>> argmax_along_axis<E, std::int16_t>( \
      const nd::View<E>&, std::size_t, bool);                                             \
  template npu_utils::Result<nd::Array<std::int32_t>> argmax_along_axis<E, std::int32_t>( \
      const nd::View<E>&, std::size_t, bool);                                             \
  template npu_utils::Result<nd::Array<std::int64_t>> argmax_along_axis<E, std::int64_t>( \
      const nd::View<E>&, std::size_t, bool);
NPU_ARGMAX_INSTANCES(float)
NPU_ARGMAX_INSTANCES(bf16)
NPU_ARGMAX_INSTANCES(std::int8_t)
#undef NPU_ARGMAX_INSTANCES

template <typename T>
npu_utils::Result<T> window_max(const nd::View<T>& window) {
  if (window.is_empty()) return npu_utils::fail("a window without elements has no maximum");
  auto it = window.begin();
  T m = *it;
  for (++it; it != window.end(); ++it) keep_max(m, *it);
  return m;
}

template <typename T>
npu_utils::Result<nd::Array<T>> max_pool_window_kernel(const nd::View<T>& input, std::size_t kh,
                                                       std::size_t kw, std::size_t sh,
                                                       std::size_t sw, std::size_t oh,
                                                       std::size_t ow, std::size_t c) {
  if (input.ndim() != 3)
    return npu_utils::fail("window maxima need an input of 3 axes, not {}", input.ndim());
  if (kh == 0 || kw == 0) return npu_utils::fail("a window without elements has no maximum");
  const auto in = input.shape();
  // The last window of each axis must end inside the input (wrapping sizes
  // are refused too).
  const auto leaves = [](std::size_t o, std::size_t s, std::size_t k, std::size_t extent) {
    if (o == 0) return false;
    if (s != 0 && o - 1 > (extent - std::min(extent, k)) / s) return true;
    return (o - 1) * s + k > extent;
  };
  if (leaves(oh, sh, kh, in[0]) || leaves(ow, sw, kw, in[1]) || c > in[2])
    return npu_utils::fail(
        "windows of {}x{} at stride {}x{} for {}x{}x{} outputs leave the input {}x{}x{}", kh, kw,
        sh, sw, oh, ow, c, in[0], in[1], in[2]);
  const auto st = input.strides();
  const T* base = input.storage_base() + input.offset();
  std::vector<T> out;
  out.reserve(oh * ow * c);
  for (std::size_t y = 0; y < oh; ++y)
    for (std::size_t x = 0; x < ow; ++x)
      for (std::size_t k = 0; k < c; ++k) {
        const T* origin = base + static_cast<std::ptrdiff_t>(y * sh) * st[0] +
                          static_cast<std::ptrdiff_t>(x * sw) * st[1] +
                          static_cast<std::ptrdiff_t>(k) * st[2];
        T m = origin[0];
        for (std::size_t r = 0; r < kh; ++r)
          for (std::size_t q = r == 0 ? 1 : 0; q < kw; ++q)
            keep_max(m, origin[static_cast<std::ptrdiff_t>(r) * st[0] +
                               static_cast<std::ptrdiff_t>(q) * st[1]]);
        out.push_back(m);
      }
  return nd::Array<T>::from_vec({oh, ow, c}, std::move(out));
}

#define NPU_WINDOW_MAX_INSTANCES(T)                                                        \
  template npu_utils::Result<T> window_max(const nd::View<T>&);                            \
  template npu_utils::Result<nd::Array<T>> max_pool_window_kernel(                         \
      const nd::View<T>&, std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, \
      std::size_t, std::size_t);
NPU_WINDOW_MAX_INSTANCES(std::int8_t)
NPU_WINDOW_MAX_INSTANCES(std::uint8_t)
NPU_WINDOW_MAX_INSTANCES(float)
NPU_WINDOW_MAX_INSTANCES(double)
NPU_WINDOW_MAX_INSTANCES(bf16)
#undef NPU_WINDOW_MAX_INSTANCES

npu_utils::Result<bf16> row_max_bf16(const nd::View<bf16>& row) {
  if (row.is_empty()) return npu_utils::fail("a row without elements has no maximum");
  auto it = row.begin();
  bf16 m = *it;
  for (++it; it != row.end(); ++it)
    if (!it->is_nan() && greater(*it, m)) m = *it;
  return m;
}

template <typename T>
float sum_elements(const nd::View<T>& values) {
  float s = 0.0f;
  for (const T& x : values) {
    if constexpr (std::is_same_v<T, bf16>) {
      s = s + x.to_f32();
    } else {
      s = s + x;
    }
  }
  return s;
}

template <typename T>
float sum_of_squares(const nd::View<T>& values) {
  float s = 0.0f;
  for (const T& x : values) {
    if constexpr (std::is_same_v<T, bf16>) {
      const float w = x.to_f32();
      s = s + bf16::from_f32(w * w).to_f32();
    } else {
      const float p = x * x;
      s = s + p;
    }
  }
  return s;
}

template float sum_elements(const nd::View<float>&);
template float sum_elements(const nd::View<bf16>&);
template float sum_of_squares(const nd::View<float>&);
template float sum_of_squares(const nd::View<bf16>&);

float lane_sum_f32(const float* lane, std::size_t n, std::ptrdiff_t step, bool partials) {
  const auto sum = [&](auto at) {
    float acc = 0.0f;
    std::size_t j = 0;
    if (partials) {
      float p[8] = {};
      for (; j + 8 <= n; j += 8)
        for (std::size_t q = 0; q < 8; ++q) p[q] = p[q] + at(j + q);
      acc = acc + (p[0] + p[4]);
      acc = acc + (p[1] + p[5]);
      acc = acc + (p[2] + p[6]);
      acc = acc + (p[3] + p[7]);
    }
    for (; j < n; ++j) acc = acc + at(j);
    return acc;
  };
  // A dense lane as its own loop: the eight partial sums are one vector.
  if (step == 1) return sum([lane](std::size_t j) { return lane[j]; });
  return sum([lane, step](std::size_t j) { return lane[static_cast<std::ptrdiff_t>(j) * step]; });
}

npu_utils::Result<nd::Array<float>> fold_sum_f32(const nd::View<float>& values, std::size_t axis) {
  if (axis >= values.ndim())
    return npu_utils::fail("axis {} is out of bounds for an array of {} axes", axis, values.ndim());
  std::vector<std::size_t> out_shape(values.shape().begin(), values.shape().end());
  const std::size_t n = out_shape[axis];
  out_shape[axis] = 1;
  const std::size_t lanes = nd::checked_element_count(out_shape).value_or(0);
  nd::Storage<float> out(lanes);
  if (lanes == 0) return nd::Array<float>::adopt(out_shape, std::move(out));
  if (n == 0) {
    std::fill(out.begin(), out.end(), 0.0f);
    return nd::Array<float>::adopt(out_shape, std::move(out));
  }
  // The innermost axis in memory: the smallest absolute stride, the
  // highest-numbered among equals.
  std::size_t innermost = 0;
  for (std::size_t k = 1; k < values.ndim(); ++k)
    if (std::abs(values.strides()[k]) <= std::abs(values.strides()[innermost])) innermost = k;
  const bool partials = innermost == axis;
  const std::ptrdiff_t step = values.strides()[axis];
  float* dst = out.data();
  for_each_lane(values, axis,
                [&](const float* lane) { *dst++ = lane_sum_f32(lane, n, step, partials); });
  return nd::Array<float>::adopt(out_shape, std::move(out));
}

nd::Array<double> pow_elements(const nd::View<double>& bases, const nd::View<double>& exponents) {
  return nd::zip_map(bases, exponents, [](double b, double e) { return std::pow(b, e); });
}

float exp_term(bf16 x, float beta, float max) {
  const float scaled = x.to_f32() * beta;
  return hw_exp(scaled - max);
}

void normalize_exps_row(std::span<bf16> row, float beta, float max, float sum) {
  for (bf16& x : row) x = bf16::from_f32(hw_fp_divide(exp_term(x, beta, max), sum));
}

}  // namespace npu_alu
