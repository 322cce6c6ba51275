// Per-element conversions of the number types, each beside the host's own
// f64-to-f32 conversion as the baseline of the same run.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/f8.h"
#include "npu-utils/src/numbers/quantize.h"

namespace npu_utils {
namespace {

// Times one number conversion per benchmark over the same 4096 doubles, which are built on first
// use and then shared. Each benchmark hands run a callable, and run applies it to the inputs and
// reports a rate per element. The loop around the conversion is thus the same for all, which lets
// the rates be compared with the baseline.
const std::vector<double>& inputs() {
  static const std::vector<double> values = [] {
    // The fixed seed gives the same inputs on each run.
    std::mt19937_64 rng(1);
    std::normal_distribution<double> dist(0.0, 100.0);
    std::vector<double> v(4096);
    for (auto& x : v) x = dist(rng);
    return v;
  }();
  return values;
}

template <typename Convert>
void run(benchmark::State& state, Convert convert) {
  const auto& in = inputs();
  for (auto _ : state) {
    // Without DoNotOptimize the unused results would let the compiler drop the conversions.
    for (double x : in) benchmark::DoNotOptimize(convert(x));
  }
  // Counts elements, not passes: each iteration adds 4096.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Baseline_F64ToF32(benchmark::State& s) {
  run(s, [](double x) { return static_cast<float>(x); });
}
void BM_F16FromF64(benchmark::State& s) {
  run(s, [](double x) { return f16::from_f64(x); });
}
void BM_Bf16FromF32(benchmark::State& s) {
  // The inputs are doubles, so the narrowing to float is part of the measured time.
  run(s, [](double x) { return bf16::from_f32(static_cast<float>(x)); });
}
void BM_F8E4FromF64(benchmark::State& s) {
  run(s, [](double x) { return f8_e4::from_f64(x); });
}
void BM_F8E5ToF32(benchmark::State& s) {
  run(s, [](double x) { return f8_e5::from_bits(static_cast<std::uint8_t>(x)).to_f32(); });
}
void BM_QuantizeI8(benchmark::State& s) {
  run(s, [](double x) { return quantize<std::int8_t>(x, 3, 0.5); });
}
void BM_DequantizeI8(benchmark::State& s) {
  run(s, [](double x) { return dequantize(static_cast<std::int8_t>(x), 3, 0.5); });
}

BENCHMARK(BM_Baseline_F64ToF32);
BENCHMARK(BM_F16FromF64);
BENCHMARK(BM_Bf16FromF32);
BENCHMARK(BM_F8E4FromF64);
BENCHMARK(BM_F8E5ToF32);
BENCHMARK(BM_QuantizeI8);
BENCHMARK(BM_DequantizeI8);

}  // namespace
}  // namespace npu_utils
