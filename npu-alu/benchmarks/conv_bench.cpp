// The quantised 3x3 convolutions (u8, per-channel requantisation) against a
// naive loop over the same tensors; compare the ratios within one run.
#include <benchmark/benchmark.h>

#include <random>

#include "npu-alu/src/quantization/convolution.h"
#include "npu-alu/src/quantization/depthwise_convolution.h"
#include "npu-alu/tests/conv_reference.h"

namespace {

using npu_alu::ConvRequantParams;
using npu_utils::nd::Array;

// Each benchmark builds a Setup of seeded random tensors, runs one convolution per iteration and
// reports its multiply-accumulates per second through set_counters. The library kernels read the
// Array views, while the naive loop reads the plain vectors holding the same values. Setup leaves
// the filter Array empty, since its shape depends on the kind of convolution, so a benchmark that
// calls a library kernel must fill it before taking its view.
struct Shapes {
  std::size_t hw, channels;
};

struct Setup {
  std::vector<std::uint8_t> x, f;
  std::vector<std::int32_t> bias;
  ConvRequantParams params;
  Array<std::uint8_t> input, filter;
  Array<std::int32_t> bias_array;

  // The fixed seed and the order of the draws (input, filter, parameters) give two benchmarks with
  // equal arguments the same data. The arrays are built from copies, so x and bias remain usable
  // by the naive loop.
  explicit Setup(std::size_t hw, std::size_t c, std::size_t filter_count) {
    std::mt19937 rng(42);
    x = npu_alu::testing::random_values<std::uint8_t>(rng, hw * hw * c);
    f = npu_alu::testing::random_values<std::uint8_t>(rng, filter_count);
    bias.assign(c, 1234);
    params = npu_alu::testing::random_params(rng, c, 119, 128, 120, 136);
    input = Array<std::uint8_t>::from_vec({1, hw, hw, c}, std::vector(x)).value();
    bias_array = Array<std::int32_t>::from_vec({c}, std::vector(bias)).value();
  }
};

void set_counters(benchmark::State& state, std::size_t hw, std::size_t c, std::size_t taps) {
  // A 3x3 window at stride 1 without padding fits hw - 2 times along each side. For 32x32 with 16
  // channels and 144 taps this is 30 * 30 * 16 * 144 = 2073600 per iteration; the counter's flag
  // scales it by the iterations and divides by the time.
  const double macs = double(hw - 2) * double(hw - 2) * double(c) * double(taps);
  state.counters["MAC/s"] = benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_QuantizedConv3x3(benchmark::State& state) {
  const std::size_t hw = state.range(0), c = state.range(1);
  Setup s(hw, c, c * 9 * c);
  s.filter = Array<std::uint8_t>::from_vec({c, 3, 3, c}, std::vector(s.f)).value();
  for (auto _ : state) {
    auto out = npu_alu::quantized_conv2d<std::uint8_t>(s.params, s.input.view(), s.filter.view(),
                                                       s.bias_array.view(), {1, 1}, {1, 1}, 1);
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, hw, c, 9 * c);
}

void BM_NaiveConv3x3(benchmark::State& state) {
  const std::size_t hw = state.range(0), c = state.range(1);
  Setup s(hw, c, c * 9 * c);
  for (auto _ : state) {
    const auto sums = npu_alu::testing::naive_conv2d_sums<std::uint8_t>(
        s.x, 1, hw, hw, c, s.f, c, 3, 3, 1, 1, 1, 1, 1, s.bias, s.params.input_offset,
        s.params.filter_offsets);
    std::vector<std::uint8_t> out(sums.size());
    // Channels vary fastest in the sums, so i % c picks the output channel whose parameters apply:
    // with 16 channels, sum 35 belongs to channel 3. This step is timed because the kernel's
    // figure includes requantisation too.
    for (std::size_t i = 0; i < sums.size(); ++i)
      out[i] = npu_alu::testing::clamp_output<std::uint8_t>(sums[i], s.params, i % c);
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, hw, c, 9 * c);
}

void BM_QuantizedDepthwise3x3(benchmark::State& state) {
  const std::size_t hw = state.range(0), c = state.range(1);
  // Depthwise has one 3x3 filter per channel, hence 9 * c weights and 9 taps per output value
  // instead of 9 * c.
  Setup s(hw, c, 9 * c);
  s.filter = Array<std::uint8_t>::from_vec({3, 3, c}, std::vector(s.f)).value();
  for (auto _ : state) {
    auto out = npu_alu::quantized_depthwise_conv2d<std::uint8_t>(
        s.params, s.input.view(), s.filter.view(), s.bias_array.view(), {});
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, hw, c, 9);
}

BENCHMARK(BM_QuantizedConv3x3)->Args({32, 16})->Args({56, 64})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NaiveConv3x3)->Args({32, 16})->Args({56, 64})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuantizedDepthwise3x3)->Args({56, 64})->Unit(benchmark::kMicrosecond);

}  // namespace
