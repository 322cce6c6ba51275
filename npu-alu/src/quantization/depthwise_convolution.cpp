// Depthwise convolution: a checked path in the kernel's order with traces,
// and plain paths when no running sum can leave i32 (rows of pixels on
// 16-bit operands, or channel-vectorised i32 sums for wider offsets).
#include "npu-alu/src/quantization/depthwise_convolution.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "npu-alu/src/quantization/conv_support.h"
#include "npu-alu/src/quantization/conv_trace.h"
#include "npu-alu/src/quantization/depthwise_rows.h"
#include "npu-alu/src/window.h"

namespace npu_alu {

using namespace conv_detail;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

namespace {

// The sizes one depthwise call works with; the input is [batch, h, w, c].
struct DepthwiseShape {
  // try_rows receives this struct as a positional list, and every field has the same type, so
  // reordering them would still compile while mixing up the sizes. cf may be larger than
  // out_channels(); the surplus filter channels are not computed.
  std::size_t batch, h, w, c, kh, kw, cf, m, oh, ow;
  std::size_t out_channels() const { return c * m; }
  std::size_t taps() const { return kh * kw; }
};

// The 16-bit route, taken when every operand minus its offset fits 16 bits
// without being -32768 (so it equals the checked path's wrapped i32 value)
// and no sum can leave i32. With a multiplier the input channels are spread
// out to one per output channel once. False when it does not apply.
template <typename T>
bool try_rows(const DepthwiseShape& s, const DepthwiseGeometry& geo, std::int32_t input_offset,
              const ChannelRequant& requant, std::span<const std::int32_t> biases, View<T> input,
              View<T> filter, T* dst) {
  std::vector<T> input_copy, filter_copy;
  const std::span<const T> x = contiguous(input, input_copy);
  const std::span<const T> f = contiguous(filter, filter_copy);
  const std::int64_t max_x = max_distance(x, input_offset);
  if (max_x > kMaxI16Operand) return false;
  const std::size_t co = s.out_channels(), taps = s.taps();
  std::vector<std::int16_t> weights(co * taps);
  std::vector<T> column(taps);
  for (std::size_t oc = 0; oc < co; ++oc) {
    // The filter is [kh, kw, cf], so one channel's taps lie cf apart, not out_channels() apart.
    for (std::size_t t = 0; t < taps; ++t) column[t] = f[t * s.cf + oc];
    const std::int64_t max_w = max_distance(std::span<const T>(column), requant.filter_offsets[oc]);
    // Each channel is tested as it is widened, and a refusal here happens before dst is written,
    // leaving the output to the other paths.
    if (max_w > kMaxI16Operand || !sum_cannot_overflow(biases[oc], taps, max_x, max_w))
      return false;
    widen_to_i16(std::span<const T>(column), requant.filter_offsets[oc],
                 weights.data() + oc * taps);
  }
  const PackedDepthwiseFilter packed(weights, co, taps);
  // The channel count rounded up to whole blocks; sums uses it as its row length, while the pixels
  // in x16 stay co apart.
  const std::size_t padded = packed.blocks() * kDepthwiseBlock;
  // The rows read whole blocks of channels; past the last pixel they read
  // zeros (inside the input, the next pixel's values meet zero weights).
  const std::size_t pixels = s.batch * s.h * s.w;
  const auto x16 = std::make_unique_for_overwrite<std::int16_t[]>(pixels * co + padded);
  std::fill_n(x16.get() + pixels * co, padded, 0);
  if (s.m == 1) {
    widen_to_i16(x, input_offset, x16.get());
  } else {
    // Each pixel is widened once and its values repeated: with 2 input channels and a multiplier
    // of 3, the six output channels read inputs 0, 0, 0, 1, 1, 1.
    std::vector<std::int16_t> pixel(s.c);
    for (std::size_t i = 0; i < pixels; ++i) {
      widen_to_i16(x.subspan(i * s.c, s.c), input_offset, pixel.data());
      for (std::size_t oc = 0; oc < co; ++oc) x16[i * co + oc] = pixel[oc / s.m];
    }
  }

  // Holds one output row of pixels and is not cleared between rows, so depthwise_row has to store
  // its sums, not add to what is there.
  std::vector<std::int32_t> sums(s.ow * padded);
  std::vector<const std::int16_t*> tap_rows(taps);
  for (std::size_t n = 0; n < s.batch; ++n)
    for (std::size_t oh = 0; oh < s.oh; ++oh) {
      // The pointers are set for the row's first output pixel; depthwise_row is given stride_w *
      // co as the step to the next one. With co = 2 and dilation_w = 2, neighbouring taps in a
      // kernel row are 4 elements apart.
      const std::size_t top = window_start(oh, geo.stride_h);
      for (std::size_t i = 0; i < s.kh; ++i)
        for (std::size_t j = 0; j < s.kw; ++j)
          tap_rows[i * s.kw + j] =
              x16.get() + ((n * s.h + top + i * geo.dilation_h) * s.w + j * geo.dilation_w) * co;
      depthwise_row(tap_rows, geo.stride_w * co, s.ow, packed, sums.data(), padded);
      for (std::size_t ow = 0; ow < s.ow; ++ow, dst += co) {
        std::int32_t* __restrict acc = sums.data() + ow * padded;
        const std::int32_t* __restrict bias = biases.data();
        // The bias joins last, over the real channels only. This cannot leave i32 because the
        // bound tested earlier included it.
        for (std::size_t oc = 0; oc < co; ++oc) acc[oc] += bias[oc];
        requantize_row(acc, requant.multiplier.data(), requant.left_shift.data(),
                       requant.output_offset, dst, co);
      }
    }
  return true;
}

}  // namespace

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
  // Extra filter channels are accepted and ignored; too few would make the weight reads run past
  // the filter.
  if (co > cf)
    return npu_utils::fail("filter channels({}) should cover the output channels({})", cf, co);

  // Sized by the filter's channels rather than the output's, so the per-channel lists are judged
  // against cf even when fewer channels are computed.
  const ChannelRequant requant = TRY(channel_requant(params, cf));
  const std::array<std::uint64_t, 2> in{h, w}, k{kh, kw}, st{geo.stride_h, geo.stride_w},
      dil{geo.dilation_h, geo.dilation_w};
  const std::vector<std::uint64_t> sizes = TRY(try_conv_output_sizes(in, k, st, dil));
  const std::size_t oh_n = sizes[0], ow_n = sizes[1];
  const std::size_t dkh = dilated_kernel_size(kh, geo.dilation_h);
  const std::size_t dkw = dilated_kernel_size(kw, geo.dilation_w);
  const std::array<std::size_t, 4> shape{n_batch, oh_n, ow_n, co};
  auto out = Array<T>::zeros(shape);
  // Gives an unbatched input its three-axis result; its batch is 1, so the element count matches.
  auto finish = [&](Array<T> a) -> Result<Array<T>> {
    if (batched) return a;
    const std::array<std::size_t, 3> s3{oh_n, ow_n, co};
    return Array<T>::adopt(s3, std::move(a).into_storage());
  };
  // A zero multiplier makes co zero and ends here, so the later divisions by m never see zero. The
  // bias is read only after this point.
  if (out.is_empty()) return finish(std::move(out));
  const auto biases = TRY(channel_bias(bias, co));

  const bool traced = conv_trace_enabled();
  if (!traced && try_rows({n_batch, h, w, c, kh, kw, cf, m, oh_n, ow_n}, geo, params.input_offset,
                          requant, biases, xv, filter, out.data()))
    return finish(std::move(out));

  const npu_utils::nd::Storage<std::int32_t> x = input_minus_zero_point(xv, params.input_offset);
  // Per output channel, its KH x KW weights minus its filter offset.
  const npu_utils::nd::Storage<std::int32_t> weights =
      TRY(filter_minus_channel_zero_points(filter, 2, co, requant.filter_offsets));
  const std::size_t taps = kh * kw;
  // Measured on the widened weights, whose subtraction may have wrapped, so these can differ from
  // the distances try_rows looked at.
  std::vector<std::int64_t> max_w(co);
  for (std::size_t oc = 0; oc < co; ++oc)
    max_w[oc] = max_magnitude(std::span(weights).subspan(oc * taps, taps));
  const std::size_t row_stride = w * c, batch_stride = h * row_stride;
  auto pixel = [&](std::size_t n, std::size_t ih, std::size_t iw) {
    return n * batch_stride + ih * row_stride + iw * c;
  };

  const std::int64_t max_x = max_magnitude(x);
  // With tracing on, the channel loop is skipped and the checked path runs whatever the
  // magnitudes.
  bool safe = !traced;
  for (std::size_t oc = 0; safe && oc < co; ++oc)
    safe = sum_cannot_overflow(biases[oc], taps, max_x, max_w[oc]);
  T* dst = out.data();

  if (safe) {
    // Tap-major weights [taps, CO] so that each tap is one pass over channels;
    // with a multiplier the input channels are spread out once per pixel.
    std::vector<std::int32_t> by_tap(taps * co);
    // Turns [channel, tap] into [tap, channel]: with 6 channels, tap 2 of channel 1 moves to index
    // 13.
    for (std::size_t oc = 0; oc < co; ++oc)
      for (std::size_t t = 0; t < taps; ++t) by_tap[t * co + oc] = weights[oc * taps + t];
    std::vector<std::int32_t> acc(co), spread(co);
    for (std::size_t n = 0; n < n_batch; ++n)
      for (std::size_t oh = 0; oh < oh_n; ++oh)
        for (std::size_t ow = 0; ow < ow_n; ++ow) {
          // Starting from the bias replaces the previous pixel's sums, so acc needs no separate
          // reset.
          std::copy(biases.begin(), biases.end(), acc.begin());
          for (std::size_t i = 0; i < kh; ++i)
            for (std::size_t j = 0; j < kw; ++j) {
              const std::int32_t* src =
                  x.data() + pixel(n, window_start(oh, geo.stride_h) + i * geo.dilation_h,
                                   window_start(ow, geo.stride_w) + j * geo.dilation_w);
              const std::int32_t* wt = by_tap.data() + (i * kw + j) * co;
              if (m == 1) {
                multiply_add_i32(acc.data(), src, wt, co);
              } else {
                // The kernel multiplies channel by channel, so each input value is repeated m
                // times to line up with its output channels.
                for (std::size_t oc = 0; oc < co; ++oc) spread[oc] = src[oc / m];
                multiply_add_i32(acc.data(), spread.data(), wt, co);
              }
            }
          requantize_row(acc.data(), requant.multiplier.data(), requant.left_shift.data(),
                         requant.output_offset, dst, co);
          dst += co;
        }
    return finish(std::move(out));
  }

  // The operands of a single output channel, in the same row-by-row tap order as its weights.
  std::vector<std::int32_t> window(taps);
  for (std::size_t n = 0; n < n_batch; ++n)
    for (std::size_t oh = 0; oh < oh_n; ++oh)
      for (std::size_t ow = 0; ow < ow_n; ++ow)
        for (std::size_t oc = 0; oc < co; ++oc) {
          // The loops run n, oh, ow, oc with oc fastest. That order decides which overflow ends
          // the call, and dst++ depends on it to land each value in its place.
          const std::size_t h0 = window_start(oh, geo.stride_h),
                            w0 = window_start(ow, geo.stride_w);
          for (std::size_t i = 0; i < kh; ++i)
            for (std::size_t j = 0; j < kw; ++j)
              window[i * kw + j] =
                  x[pixel(n, h0 + i * geo.dilation_h, w0 + j * geo.dilation_w) + oc / m];
          const std::span<const std::int32_t> wt(weights.data() + oc * taps, taps);
          // Traced ahead of the sum, so a window whose sum overflows is still recorded.
          if (traced)
            trace_depthwise_window({params.slice_index, 0, 0, h0, dkh, w0, dkw, oh, ow, oc}, window,
                                   wt, biases[oc]);
          std::int32_t acc;
          if (!checked_dot(biases[oc], window, wt, acc))
            return npu_utils::fail(
                "an integer overflow occurred during the calculation of the dot product, bias: {}",
                biases[oc]);
          // The trace receives this value before clamping, while the output receives it clamped to
          // T.
          const std::int32_t v = requantize(requant, oc, acc);
          *dst++ = clamp_to<T>(v);
          if (traced)
            trace_depthwise_result(acc, v, requant.multiplier[oc], requant.left_shift[oc],
                                   requant.output_offset);
        }
  return finish(std::move(out));
}

// The definition is in this source file, so callers elsewhere can use only these two element
// types.
template Result<Array<std::uint8_t>> quantized_depthwise_conv2d<std::uint8_t>(
    const ConvRequantParams&, View<std::uint8_t>, View<std::uint8_t>, View<std::int32_t>,
    const DepthwiseGeometry&);
template Result<Array<std::int8_t>> quantized_depthwise_conv2d<std::int8_t>(
    const ConvRequantParams&, View<std::int8_t>, View<std::int8_t>, View<std::int32_t>,
    const DepthwiseGeometry&);

}  // namespace npu_alu
