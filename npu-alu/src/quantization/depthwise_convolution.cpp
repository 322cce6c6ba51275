// Depthwise convolution: a checked path in the kernel's order with traces,
// and a channel-vectorised path when no running sum can leave i32.
#include "npu-alu/src/quantization/depthwise_convolution.h"

#include <algorithm>
#include <array>
#include <vector>

#include "npu-alu/src/quantization/conv_support.h"
#include "npu-alu/src/quantization/conv_trace.h"
#include "npu-alu/src/window.h"

namespace npu_alu {

using namespace conv_detail;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

template <typename T>
Result<Array<T>> quantized_depthwise_conv2d(const ConvRequantParams& params, View<T> input,
                                            View<T> filter, View<std::int32_t> bias,
                                            const DepthwiseGeometry& geo) {
  if (input.ndim() != 3 && input.ndim() != 4)
    return npu_utils::fail("the number of dimensions should be 3 or 4.");
  const bool batched = input.ndim() == 4;
  const View<T> xv = batched ? input : input.insert_axis(0);
  if (filter.ndim() != 3)
    return npu_utils::fail("the filter should have 3 dimensions, not {}", filter.ndim());
  const std::size_t n_batch = xv.shape()[0], h = xv.shape()[1], w = xv.shape()[2],
                    c = xv.shape()[3];
  const std::size_t kh = filter.shape()[0], kw = filter.shape()[1], cf = filter.shape()[2];
  const std::size_t m = geo.depth_multiplier;
  const std::size_t co = c * m;
  if (co > cf)
    return npu_utils::fail("filter channels({}) should cover the output channels({})", cf, co);

  const ChannelRequant requant = TRY(channel_requant(params, cf));
  const auto oh_size = TRY(try_conv_output_size(h, kh, geo.stride_h, geo.dilation_h));
  const auto ow_size = TRY(try_conv_output_size(w, kw, geo.stride_w, geo.dilation_w));
  const std::size_t oh_n = oh_size.output, ow_n = ow_size.output;
  const std::size_t dkh = dilated_kernel_size(kh, geo.dilation_h);
  const std::size_t dkw = dilated_kernel_size(kw, geo.dilation_w);
  const std::array<std::size_t, 4> shape{n_batch, oh_n, ow_n, co};
  auto out = Array<T>::zeros(shape);
  auto finish = [&](Array<T> a) -> Result<Array<T>> {
    if (batched) return a;
    const std::array<std::size_t, 3> s3{oh_n, ow_n, co};
    return Array<T>::adopt(s3, std::move(a).into_vec());
  };
  if (out.is_empty()) return finish(std::move(out));
  const auto biases = TRY(channel_bias(bias, co));

  const std::vector<std::int32_t> x = widen(xv, params.input_offset);
  // Per output channel, its KH x KW weights minus its filter offset.
  const std::vector<std::int32_t> f = widen(filter, 0);
  const std::size_t taps = kh * kw;
  std::vector<std::int32_t> weights(co * taps);
  std::vector<std::int64_t> max_w(co);
  for (std::size_t oc = 0; oc < co; ++oc) {
    for (std::size_t t = 0; t < taps; ++t)
      weights[oc * taps + t] = wrapping_sub(f[t * cf + oc], requant.filter_offsets[oc]);
    max_w[oc] = max_magnitude(std::span(weights).subspan(oc * taps, taps));
  }
  const std::size_t row_stride = w * c, batch_stride = h * row_stride;
  auto pixel = [&](std::size_t n, std::size_t ih, std::size_t iw) {
    return n * batch_stride + ih * row_stride + iw * c;
  };

  const bool traced = conv_trace_enabled();
  const std::int64_t max_x = max_magnitude(x);
  bool safe = !traced;
  for (std::size_t oc = 0; safe && oc < co; ++oc)
    safe = sum_cannot_overflow(biases[oc], taps, max_x, max_w[oc]);
  T* dst = out.data();

  if (safe) {
    // Tap-major weights [taps, CO] so that each tap is one pass over channels;
    // with a multiplier the input channels are spread out once per pixel.
    std::vector<std::int32_t> by_tap(taps * co);
    for (std::size_t oc = 0; oc < co; ++oc)
      for (std::size_t t = 0; t < taps; ++t) by_tap[t * co + oc] = weights[oc * taps + t];
    std::vector<std::int32_t> acc(co), spread(co);
    // Right shifts only (the usual case): the row rescale.
    std::vector<std::int32_t> rights(co);
    bool rows = true;
    for (std::size_t oc = 0; oc < co; ++oc) {
      const int shift = requant.left_shift[oc];
      rows = rows && shift <= 0 && shift > -32;
      rights[oc] = -shift;
    }
    for (std::size_t n = 0; n < n_batch; ++n)
      for (std::size_t oh = 0; oh < oh_n; ++oh)
        for (std::size_t ow = 0; ow < ow_n; ++ow) {
          std::copy(biases.begin(), biases.end(), acc.begin());
          for (std::size_t i = 0; i < kh; ++i)
            for (std::size_t j = 0; j < kw; ++j) {
              const std::int32_t* src = x.data() + pixel(n, oh * geo.stride_h + i * geo.dilation_h,
                                                         ow * geo.stride_w + j * geo.dilation_w);
              const std::int32_t* wt = by_tap.data() + (i * kw + j) * co;
              if (m == 1) {
                multiply_add_i32(acc.data(), src, wt, co);
              } else {
                for (std::size_t oc = 0; oc < co; ++oc) spread[oc] = src[oc / m];
                multiply_add_i32(acc.data(), spread.data(), wt, co);
              }
            }
          if (rows) {
            rescale_row(acc.data(), requant.multiplier.data(), rights.data(), co);
            for (std::size_t oc = 0; oc < co; ++oc)
              *dst++ = clamp_to<T>(wrapping_add(acc[oc], requant.output_offset));
          } else {
            for (std::size_t oc = 0; oc < co; ++oc)
              *dst++ = clamp_to<T>(requantize(requant, oc, acc[oc]));
          }
        }
    return finish(std::move(out));
  }

  std::vector<std::int32_t> window(taps);
  for (std::size_t n = 0; n < n_batch; ++n)
    for (std::size_t oh = 0; oh < oh_n; ++oh)
      for (std::size_t ow = 0; ow < ow_n; ++ow)
        for (std::size_t oc = 0; oc < co; ++oc) {
          const std::size_t h0 = oh * geo.stride_h, w0 = ow * geo.stride_w;
          for (std::size_t i = 0; i < kh; ++i)
            for (std::size_t j = 0; j < kw; ++j)
              window[i * kw + j] =
                  x[pixel(n, h0 + i * geo.dilation_h, w0 + j * geo.dilation_w) + oc / m];
          const std::span<const std::int32_t> wt(weights.data() + oc * taps, taps);
          if (traced)
            trace_depthwise_window({params.slice_index, 0, 0, h0, dkh, w0, dkw, oh, ow, oc}, window,
                                   wt, biases[oc]);
          std::int32_t acc;
          if (!checked_dot(biases[oc], window, wt, acc))
            return npu_utils::fail(
                "an integer overflow occurred during the calculation of the dot product, bias: {}",
                biases[oc]);
          const std::int32_t v = requantize(requant, oc, acc);
          *dst++ = clamp_to<T>(v);
          if (traced)
            trace_conv_result(acc, v, requant.multiplier[oc], requant.left_shift[oc],
                              requant.output_offset);
        }
  return finish(std::move(out));
}

template Result<Array<std::uint8_t>> quantized_depthwise_conv2d<std::uint8_t>(
    const ConvRequantParams&, View<std::uint8_t>, View<std::uint8_t>, View<std::int32_t>,
    const DepthwiseGeometry&);
template Result<Array<std::int8_t>> quantized_depthwise_conv2d<std::int8_t>(
    const ConvRequantParams&, View<std::int8_t>, View<std::int8_t>, View<std::int32_t>,
    const DepthwiseGeometry&);

}  // namespace npu_alu
