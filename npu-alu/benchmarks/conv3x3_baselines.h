// The two baselines the convolution pipelines' benchmarks are measured
// against: a plain loop and the host kernel, both over an unpadded HWC i8
// image and an [out, 3, 3, in] filter with stride 1 and a one-pixel zero
// border, so a pipeline's figure reads as a ratio to either.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "npu-alu/src/quantization/convolution.h"
#include "npu-utils/src/ndarray/view.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_alu::bench {

// Times the plain loop accumulating in `Sum`.
template <class Sum>
void time_naive_conv3x3(benchmark::State& state, std::span<const std::int8_t> image,
                        std::span<const std::int8_t> filter, std::size_t side,
                        std::size_t channels) {
  std::vector<Sum> out(side * side * channels);
  const auto signed_side = static_cast<std::ptrdiff_t>(side);
  for (auto _ : state) {
    for (std::size_t y = 0; y < side; ++y)
      for (std::size_t x = 0; x < side; ++x)
        for (std::size_t o = 0; o < channels; ++o) {
          Sum sum = 0;
          for (std::size_t t = 0; t < 9; ++t) {
            const std::ptrdiff_t sy = static_cast<std::ptrdiff_t>(y + t / 3) - 1;
            const std::ptrdiff_t sx = static_cast<std::ptrdiff_t>(x + t % 3) - 1;
            if (sy < 0 || sx < 0 || sy >= signed_side || sx >= signed_side) continue;
            const std::int8_t* in =
                image.data() +
                (static_cast<std::size_t>(sy) * side + static_cast<std::size_t>(sx)) * channels;
            const std::int8_t* w = filter.data() + (o * 9 + t) * channels;
            for (std::size_t c = 0; c < channels; ++c) sum += Sum{in[c]} * w[c];
          }
          out[(y * side + x) * channels + o] = sum;
        }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// Times `quantized_conv2d` on one thread (requantisation by 1/4096, no
// zero points, no bias).
inline void time_quantized_conv3x3(benchmark::State& state, std::span<const std::int8_t> image,
                                   std::span<const std::int8_t> filter, std::size_t side,
                                   std::size_t channels) {
  // The padded image, since the kernel pads nothing itself.
  std::vector<std::int8_t> padded((side + 2) * (side + 2) * channels, 0);
  for (std::size_t y = 0; y < side; ++y)
    std::memcpy(padded.data() + ((y + 1) * (side + 2) + 1) * channels,
                image.data() + y * side * channels, side * channels);
  const std::size_t in_shape[] = {side + 2, side + 2, channels};
  const std::size_t f_shape[] = {channels, 3, 3, channels};
  const std::size_t b_shape[] = {channels};
  const auto input = npu_utils::nd::View<std::int8_t>::from_shape(padded, in_shape).value();
  const auto kernel = npu_utils::nd::View<std::int8_t>::from_shape(filter, f_shape).value();
  const std::vector<std::int32_t> bias(channels, 0);
  const auto b = npu_utils::nd::View<std::int32_t>::from_shape(bias, b_shape).value();
  const std::vector<double> scales(channels, 1.0 / 4096);
  const auto params =
      ConvRequantParams::create(scales, 0, std::vector<std::int32_t>(channels, 0), 0, 1.0, 1.0)
          .value();
  npu_utils::with_parallel_threads(1, [&] {
    for (auto _ : state) {
      auto out = quantized_conv2d<std::int8_t>(params, input, kernel, b, {1, 1}, {1, 1}, 1);
      if (!out) return state.SkipWithError(out.error().message().c_str());
      benchmark::DoNotOptimize(out->data());
    }
  });
}

}  // namespace npu_alu::bench
