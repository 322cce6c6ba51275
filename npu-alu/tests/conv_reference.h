// A naive 64-bit convolution used as the oracle of the quantised kernels'
// accumulators, with random tensors and requantisation records.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/requant_params.h"

namespace npu_alu::testing {

// Channels-last 2-D grouped convolution over raw NHWC buffers; returns the
// exact sums bias + products in 64 bits, [N, OH, OW, OC] row-major.
template <typename T>
std::vector<std::int64_t> naive_conv2d_sums(const std::vector<T>& x, std::size_t n, std::size_t h,
                                            std::size_t w, std::size_t c, const std::vector<T>& f,
                                            std::size_t oc_n, std::size_t kh, std::size_t kw,
                                            std::size_t sh, std::size_t sw, std::size_t dh,
                                            std::size_t dw, std::size_t groups,
                                            const std::vector<std::int32_t>& bias,
                                            std::int32_t x_zero,
                                            const std::vector<std::int32_t>& f_zero) {
  // Both channel counts must be multiples of groups, because the divisions drop any remainder.
  const std::size_t cf = c / groups, og = oc_n / groups;
  // There is no pad argument, so the caller passes x already padded. The dilated kernel must fit
  // within it, or the unsigned subtraction wraps.
  const std::size_t oh_n = (h - (dh * (kh - 1) + 1)) / sh + 1;
  const std::size_t ow_n = (w - (dw * (kw - 1) + 1)) / sw + 1;
  std::vector<std::int64_t> out;
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t oh = 0; oh < oh_n; ++oh)
      for (std::size_t ow = 0; ow < ow_n; ++ow)
        for (std::size_t o = 0; o < oc_n; ++o) {
          std::int64_t acc = bias[o];
          // Outputs are numbered group by group. With 4 outputs in 2 groups og is 2, so output 3
          // belongs to group 1 and reads the input channels from g * cf on.
          const std::size_t g = o / og;
          for (std::size_t i = 0; i < kh; ++i)
            for (std::size_t j = 0; j < kw; ++j)
              for (std::size_t k = 0; k < cf; ++k) {
                const std::int64_t xv =
                    x[((b * h + oh * sh + i * dh) * w + ow * sw + j * dw) * c + g * cf + k];
                const std::int64_t fv = f[((o * kh + i) * kw + j) * cf + k];
                // The zero points are subtracted in 64 bits, so the products and their sum cannot
                // wrap as a 32-bit accumulator could.
                acc += (xv - x_zero) * (fv - f_zero[o]);
              }
          out.push_back(acc);
        }
  return out;
}

// Turns an exact sum into the stored output: scale by the channel's multiplier and shift, add the
// output offset, then saturate. The sum is narrowed to 32 bits first, so it must already fit. For
// u8, a scaled value of 300 becomes 255.
template <typename T>
T clamp_output(std::int64_t sum, const ConvRequantParams& p, std::size_t oc) {
  const auto q = multiply_by_quantized_multiplier(static_cast<std::int32_t>(sum), p.multiplier[oc],
                                                  p.left_shift[oc]) +
                 p.output_offset;
  return static_cast<T>(
      std::clamp<std::int32_t>(q, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

template <typename T>
std::vector<T> random_values(std::mt19937& rng, std::size_t count) {
  // The draw is made in int because the standard distribution does not accept 8-bit types. Both
  // ends of T's range can occur.
  std::uniform_int_distribution<int> d(std::numeric_limits<T>::min(),
                                       std::numeric_limits<T>::max());
  std::vector<T> v(count);
  for (auto& e : v) e = static_cast<T>(d(rng));
  return v;
}

// A per-channel record with factors near 1/2000 and the given zero points.
inline ConvRequantParams random_params(std::mt19937& rng, std::size_t channels,
                                       std::int32_t input_offset, std::int32_t output_offset,
                                       std::int32_t filter_lo, std::int32_t filter_hi) {
  std::uniform_real_distribution<double> scale(0.2, 1.0);
  // Both bounds are inclusive, so filter_lo must not exceed filter_hi; equal bounds give each
  // channel the same zero point.
  std::uniform_int_distribution<std::int32_t> zero(filter_lo, filter_hi);
  std::vector<double> scales(channels);
  for (auto& s : scales) s = scale(rng);
  std::vector<std::int32_t> zeros(channels);
  for (auto& z : zeros) z = zero(rng);
  return ConvRequantParams::create(scales, input_offset, zeros, output_offset, 0.01, 2.0).value();
}

}  // namespace npu_alu::testing
