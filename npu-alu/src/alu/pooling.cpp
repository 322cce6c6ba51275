// The pooling windows over channels-last arrays.
#include "npu-alu/src/alu/pooling.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "npu-alu/src/window.h"
#include "npu-utils/src/ndarray/storage.h"
#include "npu-utils/src/parallel/parallel_parts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace npu_alu::alu {

namespace nd = npu_utils::nd;

namespace {

// The window walk's fold over `n` adjacent values from `best`: best takes
// each value it is not greater than, so a NaN met is taken and a tie of
// zeros takes the later zero's sign.
template <typename T>
T walk_max(T best, const T* e, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    if (!(best > e[k])) best = e[k];
  return best;
}

template <typename T>
T fold_max(T best, const T* e, std::size_t n) {
  return walk_max(best, e, n);
}

#if defined(__SSE2__)
// The same fold for floats, the greatest value found four lanes at a time:
// without NaNs the fold ends on a value equal to the greatest, and equal
// floats other than zeros are the same bits. Where a NaN is met or the
// greatest is a zero, the values are walked one by one as above.
template <>
float fold_max<float>(float best, const float* e, std::size_t n) {
  __m128 m0 = _mm_set1_ps(best), m1 = m0, m2 = m0, m3 = m0;
  __m128 nan = _mm_cmpunord_ps(m0, m0);
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128 a = _mm_loadu_ps(e + k), b = _mm_loadu_ps(e + k + 4);
    const __m128 c = _mm_loadu_ps(e + k + 8), d = _mm_loadu_ps(e + k + 12);
    nan = _mm_or_ps(nan, _mm_or_ps(_mm_cmpunord_ps(a, b), _mm_cmpunord_ps(c, d)));
    m0 = _mm_max_ps(m0, a);
    m1 = _mm_max_ps(m1, b);
    m2 = _mm_max_ps(m2, c);
    m3 = _mm_max_ps(m3, d);
  }
  for (; k + 4 <= n; k += 4) {
    const __m128 a = _mm_loadu_ps(e + k);
    nan = _mm_or_ps(nan, _mm_cmpunord_ps(a, a));
    m0 = _mm_max_ps(m0, a);
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(m0, m1), _mm_max_ps(m2, m3)));
  float greatest = lanes[0];
  for (const float v : {lanes[1], lanes[2], lanes[3]}) greatest = v > greatest ? v : greatest;
  bool unordered = _mm_movemask_ps(nan) != 0;
  for (; k < n; ++k) {
    unordered = unordered || e[k] != e[k];
    greatest = e[k] > greatest ? e[k] : greatest;
  }
  if (unordered || greatest == 0.0f) return walk_max(best, e, n);
  return greatest;
}
#endif

// Every window inside the input before anything is read.
template <typename T>
npu_utils::Result<void> check_pool(const nd::View<T>& input, std::array<std::size_t, 4> out,
                                   const PoolWindow& w) {
  if (input.ndim() != 4)
    return npu_utils::fail("pooling needs an input of 4 axes, not {}", input.ndim());
  if (w.kernel_h == 0 || w.kernel_w == 0 || w.stride_h == 0 || w.stride_w == 0 ||
      w.dilation_h == 0 || w.dilation_w == 0)
    return npu_utils::fail(
        "pooling with kernel ({}, {}), stride ({}, {}), dilation ({}, {}): sizes must be at "
        "least 1",
        w.kernel_h, w.kernel_w, w.stride_h, w.stride_w, w.dilation_h, w.dilation_w);
  const auto in = input.shape();
  if (out[0] > in[0] || out[3] > in[3])
    return npu_utils::fail("pooling output of {} batches and {} channels from {} and {}", out[0],
                           out[3], in[0], in[3]);
  const auto reach = [](std::size_t o, std::size_t s, std::size_t k, std::size_t d) {
    return o == 0 ? 0 : (o - 1) * s + (k - 1) * d + 1;
  };
  if (reach(out[1], w.stride_h, w.kernel_h, w.dilation_h) > in[1] ||
      reach(out[2], w.stride_w, w.kernel_w, w.dilation_w) > in[2])
    return npu_utils::fail("pooling windows of output {}x{} leave the padded input {}x{}", out[1],
                           out[2], in[1], in[2]);
  return {};
}

// f32 additions, rounded to bf16 after each for bf16.
float add_in(float sum, float e, float) {
  return sum + e;
}
float add_in(float sum, float e, npu_utils::bf16) {
  return npu_utils::bf16::from_f32(sum + e).to_f32();
}
float widen(float v) {
  return v;
}
float widen(npu_utils::bf16 v) {
  return v.to_f32();
}
float narrow_from(double v, float) {
  return static_cast<float>(v);
}
npu_utils::bf16 narrow_from(double v, npu_utils::bf16) {
  return npu_utils::bf16::from_f64(v);
}

// The maximum of the window that starts at `origin` (its output's first
// element): kernel_h rows dilation_h apart, each of kernel_w columns
// dilation_w apart, walked rows outer. Checked by check_pool before.
template <typename T>
T max_pool_window(const T* origin, std::span<const std::ptrdiff_t> st, const PoolWindow& w) {
  T best = origin[0];
  // A window of one column whose rows are adjacent values (a softmax's row
  // maximum over the height of a channel-first tensor): the same walk, in
  // one fold.
  if (w.kernel_w == 1 && static_cast<std::ptrdiff_t>(w.dilation_h) * st[1] == 1)
    return fold_max(best, origin, w.kernel_h);
  for (std::size_t kh = 0; kh < w.kernel_h; ++kh) {
    const T* line = origin + static_cast<std::ptrdiff_t>(kh * w.dilation_h) * st[1];
    if (st[2] == 1 && w.dilation_w == 1) {
      // A window row of adjacent values (a softmax's row maximum).
      best = fold_max(best, line, w.kernel_w);
      continue;
    }
    for (std::size_t kw = 0; kw < w.kernel_w; ++kw) {
      const T e = line[static_cast<std::ptrdiff_t>(kw * w.dilation_w) * st[2]];
      if (!(best > e)) best = e;
    }
  }
  return best;
}

// max_pool_window for `channels` adjacent channels from `origin` into
// `dst`: each channel's walk in the same order (best = e unless best > e).
template <typename T>
void max_pool_channels(const T* origin, std::span<const std::ptrdiff_t> st, const PoolWindow& w,
                       std::size_t channels, T* __restrict dst) {
  std::copy_n(origin, channels, dst);
  for (std::size_t kh = 0; kh < w.kernel_h; ++kh)
    for (std::size_t kw = 0; kw < w.kernel_w; ++kw) {
      const T* __restrict e = origin + static_cast<std::ptrdiff_t>(kh * w.dilation_h) * st[1] +
                              static_cast<std::ptrdiff_t>(kw * w.dilation_w) * st[2];
      for (std::size_t c = 0; c < channels; ++c) dst[c] = dst[c] > e[c] ? dst[c] : e[c];
    }
}

}  // namespace

template <typename T>
T average_pool_window(const std::array<std::size_t, 4>& index, const nd::View<T>& padded,
                      const std::array<std::size_t, 2>& stride, std::size_t k0, std::size_t k1) {
  const auto st = padded.strides();
  const auto step = [&](std::size_t axis, std::size_t count) {
    return static_cast<std::ptrdiff_t>(count) * st[axis];
  };
  const T* origin = padded.storage_base() + padded.offset() + step(0, index[0]) +
                    step(1, window_start(index[1], stride[0])) +
                    step(2, window_start(index[2], stride[1])) + step(3, index[3]);
  float total = 0.0f;
  for (std::size_t kh = 0; kh < k0; ++kh) {
    float row = 0.0f;
    for (std::size_t kw = 0; kw < k1; ++kw)
      row = add_in(row, widen(origin[step(1, kh) + step(2, kw)]), T{});
    total = add_in(total, row, T{});
  }
  return narrow_from(static_cast<double>(total) / static_cast<double>(k0 * k1), T{});
}

template float average_pool_window<float>(const std::array<std::size_t, 4>&, const nd::View<float>&,
                                          const std::array<std::size_t, 2>&, std::size_t,
                                          std::size_t);
template npu_utils::bf16 average_pool_window<npu_utils::bf16>(const std::array<std::size_t, 4>&,
                                                              const nd::View<npu_utils::bf16>&,
                                                              const std::array<std::size_t, 2>&,
                                                              std::size_t, std::size_t);

template <typename T>
npu_utils::Result<nd::Array<T>> max_pool2d(nd::View<T> input, std::array<std::size_t, 4> out,
                                           const PoolWindow& w) {
  TRY(check_pool(input, out, w));
  const auto st = input.strides();
  const T* base = input.storage_base() + input.offset();
  const auto step = [&](std::size_t axis, std::size_t count) {
    return static_cast<std::ptrdiff_t>(count) * st[axis];
  };
  // Each window's maximum is its own: outputs go in parts on the pool, each
  // part at least as many element reads as the cheap kinds' least.
  const std::size_t window = std::max<std::size_t>(1, w.kernel_h * w.kernel_w);
  // Every element is written below: not cleared first.
  nd::Storage<T> result(out[0] * out[1] * out[2] * out[3]);
  // The n, oh and ow of a position (an output without its channel).
  const auto origin_of = [&](std::size_t position) {
    const std::size_t ow = position % out[2], rest = position / out[2];
    return base + step(0, rest / out[1]) + step(1, window_start(rest % out[1], w.stride_h)) +
           step(2, window_start(ow, w.stride_w));
  };
  if (st[3] == 1 && out[3] > 1 && !(st[2] == 1 && w.dilation_w == 1)) {
    // Adjacent channels (a channels-last input): each window's walk runs
    // for all its channels at once, lane by lane in the same order.
    npu_utils::for_each_part(out[0] * out[1] * out[2], 1,
                             (npu_utils::kCheapPart + window * out[3] - 1) / (window * out[3]),
                             [&](std::size_t first, std::size_t end) {
                               for (std::size_t p = first; p < end; ++p)
                                 max_pool_channels(origin_of(p), st, w, out[3],
                                                   result.data() + p * out[3]);
                             });
    return nd::Array<T>::adopt(out, std::move(result));
  }
  npu_utils::for_each_part(result.size(), 1, (npu_utils::kCheapPart + window - 1) / window,
                           [&](std::size_t first, std::size_t end) {
                             std::size_t p = first / out[3], c = first % out[3];
                             const T* origin = origin_of(p);
                             for (std::size_t i = first; i < end; ++i) {
                               result[i] = max_pool_window(origin + step(3, c), st, w);
                               if (++c == out[3] && i + 1 < end) {
                                 c = 0;
                                 origin = origin_of(++p);
                               }
                             }
                           });
  return nd::Array<T>::adopt(out, std::move(result));
}

template npu_utils::Result<nd::Array<double>> max_pool2d<double>(nd::View<double>,
                                                                 std::array<std::size_t, 4>,
                                                                 const PoolWindow&);
template npu_utils::Result<nd::Array<float>> max_pool2d<float>(nd::View<float>,
                                                               std::array<std::size_t, 4>,
                                                               const PoolWindow&);

template <typename T>
npu_utils::Result<nd::Array<T>> average_pool2d(nd::View<T> input, std::array<std::size_t, 4> out,
                                               const PoolWindow& w) {
  TRY(check_pool(input, out, {w.kernel_h, w.kernel_w, w.stride_h, w.stride_w, 1, 1}));
  std::vector<T> result;
  result.reserve(out[0] * out[1] * out[2] * out[3]);
  for (std::size_t n = 0; n < out[0]; ++n)
    for (std::size_t oh = 0; oh < out[1]; ++oh)
      for (std::size_t ow = 0; ow < out[2]; ++ow)
        for (std::size_t c = 0; c < out[3]; ++c)
          result.push_back(average_pool_window<T>({n, oh, ow, c}, input, {w.stride_h, w.stride_w},
                                                  w.kernel_h, w.kernel_w));
  return nd::Array<T>::from_vec({out[0], out[1], out[2], out[3]}, std::move(result));
}

template npu_utils::Result<nd::Array<float>> average_pool2d<float>(nd::View<float>,
                                                                   std::array<std::size_t, 4>,
                                                                   const PoolWindow&);
template npu_utils::Result<nd::Array<npu_utils::bf16>> average_pool2d<npu_utils::bf16>(
    nd::View<npu_utils::bf16>, std::array<std::size_t, 4>, const PoolWindow&);

}  // namespace npu_alu::alu
