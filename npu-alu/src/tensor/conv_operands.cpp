// Padding, dilation, reversal and byte gathers of 8-bit convolution operands.
// The bodies only move elements, so one serves every one-byte type.
#include "npu-alu/src/tensor/conv_operands.h"

#include <array>
#include <vector>

#include "npu-alu/src/window.h"

namespace npu_alu {

using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

namespace {

template <typename T>
Result<void> require_rank(View<T> input, std::size_t rank) {
  if (input.ndim() != rank)
    return npu_utils::fail("expected an array of {} axes but got {}", rank, input.ndim());
  return {};
}

}  // namespace

template <typename T>
Result<Array<T>> dilation_gather(View<T> input, std::size_t factor_h, std::size_t factor_w,
                                 std::span<const T> fill) {
  TRY(require_rank(input, 4));
  const auto s = input.shape();
  if (factor_h == 0 || factor_w == 0)
    return npu_utils::fail("dilation factors must be at least 1, got ({}, {})", factor_h, factor_w);
  if (fill.size() != 1 && fill.size() != s[0])
    return npu_utils::fail("per-channel or per-layer quantization");
  const std::size_t h = TRY(try_dilated_kernel_size(s[1], factor_h));
  const std::size_t w = TRY(try_dilated_kernel_size(s[2], factor_w));
  const std::array<std::size_t, 4> shape{s[0], h, w, s[3]};
  std::vector<T> out;
  out.reserve(s[0] * h * w * s[3]);
  for (std::size_t n = 0; n < s[0]; ++n) {
    const T gap = fill[fill.size() == 1 ? 0 : n];
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        for (std::size_t c = 0; c < s[3]; ++c)
          out.push_back(y % factor_h == 0 && x % factor_w == 0
                            ? input.at({n, y / factor_h, x / factor_w, c})
                            : gap);
  }
  return Array<T>::adopt(shape, std::move(out));
}

template <typename T>
Result<Array<T>> image_to_column_gather(View<T> input, const ImageToColumn& g) {
  TRY(require_rank(input, 4));
  const auto s = input.shape();
  auto last = [](std::size_t out, std::size_t stride, std::size_t k, std::size_t d) {
    return (out - 1) * stride + (k - 1) * d;
  };
  const bool empty = g.output_h == 0 || g.output_w == 0 || g.kernel_h == 0 || g.kernel_w == 0;
  if (!empty && (last(g.output_h, g.stride_h, g.kernel_h, g.dilation_h) >= s[2] ||
                 last(g.output_w, g.stride_w, g.kernel_w, g.dilation_w) >= s[3]))
    return npu_utils::fail("image-to-column windows leave the input of {}x{}", s[2], s[3]);
  const std::array<std::size_t, 6> shape{s[0],       s[1],       g.kernel_h,
                                         g.kernel_w, g.output_h, g.output_w};
  std::vector<T> out;
  out.reserve(s[0] * s[1] * g.kernel_h * g.kernel_w * g.output_h * g.output_w);
  for (std::size_t a = 0; a < s[0]; ++a)
    for (std::size_t b = 0; b < s[1]; ++b)
      for (std::size_t kh = 0; kh < g.kernel_h; ++kh)
        for (std::size_t kw = 0; kw < g.kernel_w; ++kw)
          for (std::size_t oh = 0; oh < g.output_h; ++oh)
            for (std::size_t ow = 0; ow < g.output_w; ++ow)
              out.push_back(input.at({a, b, oh * g.stride_h + kh * g.dilation_h,
                                      ow * g.stride_w + kw * g.dilation_w}));
  return Array<T>::adopt(shape, std::move(out));
}

template <typename T>
Result<Array<T>> pad_height_width(View<T> input, std::int64_t top, std::int64_t bottom,
                                  std::int64_t left, std::int64_t right, T fill) {
  TRY(require_rank(input, 4));
  const auto s = input.shape();
  const std::int64_t h = top + bottom + static_cast<std::int64_t>(s[1]);
  const std::int64_t w = left + right + static_cast<std::int64_t>(s[2]);
  if (h <= 0) return npu_utils::fail("expected positive padded height but got {}", h);
  if (w <= 0) return npu_utils::fail("expected positive padded width but got {}", w);
  const std::array<std::size_t, 4> shape{s[0], static_cast<std::size_t>(h),
                                         static_cast<std::size_t>(w), s[3]};
  std::vector<T> out;
  out.reserve(s[0] * shape[1] * shape[2] * s[3]);
  for (std::size_t n = 0; n < s[0]; ++n)
    for (std::int64_t y = 0; y < h; ++y)
      for (std::int64_t x = 0; x < w; ++x) {
        const std::int64_t sy = y - top, sx = x - left;
        const bool inside = sy >= 0 && sy < static_cast<std::int64_t>(s[1]) && sx >= 0 &&
                            sx < static_cast<std::int64_t>(s[2]);
        for (std::size_t c = 0; c < s[3]; ++c)
          out.push_back(
              inside ? input.at({n, static_cast<std::size_t>(sy), static_cast<std::size_t>(sx), c})
                     : fill);
      }
  return Array<T>::adopt(shape, std::move(out));
}

template <typename T>
Result<Array<T>> dilate_height_width(View<T> input, std::size_t factor_h, std::size_t factor_w,
                                     std::span<const T> fill) {
  TRY(require_rank(input, 4));
  if (factor_h == 1 && factor_w == 1) return input.to_owned();
  if (factor_h == 0 || factor_w == 0)
    return npu_utils::fail("dilation factors must be at least 1, got ({}, {})", factor_h, factor_w);
  const auto s = input.shape();
  if (s[1] == 0 || s[2] == 0)
    return npu_utils::fail("cannot dilate an input of height {} and width {}", s[1], s[2]);
  const std::size_t h = TRY(try_dilated_kernel_size(s[1], factor_h));
  const std::size_t w = TRY(try_dilated_kernel_size(s[2], factor_w));
  if (fill.size() != s[0] && fill.size() != 1)
    return npu_utils::fail("per-channel or per-layer quantization");
  if (h == 0) return npu_utils::fail("expected positive dilated height but got {}", h);
  if (w == 0) return npu_utils::fail("expected positive dilated width but got {}", w);
  return dilation_gather(input, factor_h, factor_w, fill);
}

template <typename T>
Array<T> reverse_height_width(View<T> input) {
  return input.inverted_axis(1).inverted_axis(2).to_owned();
}

#define OSKAVEL_INSTANTIATE(T)                                                                     \
  template Result<Array<T>> dilation_gather<T>(View<T>, std::size_t, std::size_t,                  \
                                               std::span<const T>);                                \
  template Result<Array<T>> image_to_column_gather<T>(View<T>, const ImageToColumn&);              \
  template Result<Array<T>> pad_height_width<T>(View<T>, std::int64_t, std::int64_t, std::int64_t, \
                                                std::int64_t, T);                                  \
  template Result<Array<T>> dilate_height_width<T>(View<T>, std::size_t, std::size_t,              \
                                                   std::span<const T>);                            \
  template Array<T> reverse_height_width<T>(View<T>);
OSKAVEL_INSTANTIATE(std::uint8_t)
OSKAVEL_INSTANTIATE(std::int8_t)
#undef OSKAVEL_INSTANTIATE

}  // namespace npu_alu
