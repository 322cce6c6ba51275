// The per-element cost of the device arithmetic, each beside the host's own
// operation as the baseline of the same run: the fixed-point rescale of an
// i32 array against a plain 64-bit multiply-and-shift loop, and the
// exponential and divider unit models against expf and `/`.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/units/divide_sqrt_unit.h"
#include "npu-alu/src/units/exp_unit.h"
#include "npu-alu/src/units/rounded_divide_unit.h"

namespace npu_alu {
namespace {

// Each benchmark draws its inputs from a fixed seed before timing starts, then runs one operation
// over all kCount of them per iteration and reports items per second. The three rescale benchmarks
// walk an i32 array in place, while the float ones share per_element, which takes the operation as
// a callable. The divide group also reads a second operand from one shared array, through a
// counter kept inside the callable. kCount has to stay a power of two, because that counter is
// wrapped with a mask.
constexpr std::size_t kCount = 1 << 16;

std::vector<std::int32_t> accumulators() {
  std::mt19937 rng(1);
  std::vector<std::int32_t> v(kCount);
  // The cast comes before the shift, so the shift keeps the sign and the values lie in [-2^23,
  // 2^23 - 1].
  for (auto& x : v) x = static_cast<std::int32_t>(rng()) >> 8;
  return v;
}

std::vector<float> floats(float lo, float hi) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(kCount);
  for (auto& x : v) x = dist(rng);
  return v;
}

void BM_Baseline_MultiplyShiftI64(benchmark::State& state) {
  auto values = accumulators();
  const std::int64_t multiplier = 1518500250;
  for (auto _ : state) {
    // The 64-bit multiplier widens the product, which stays below about 1.3e16 in magnitude on the
    // first pass and so cannot overflow. The shift rounds down: 1024 becomes 181 and -1024 becomes
    // -182. Results are written back, so the next iteration starts from them.
    for (auto& x : values) x = static_cast<std::int32_t>((x * multiplier) >> 33);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

void BM_MultiplyByQuantizedMultiplier(benchmark::State& state) {
  auto values = accumulators();
  const QuantizedMultiplier m = quantize_multiplier(0.3535533905932738);
  for (auto _ : state) {
    for (auto& x : values) x = multiply_by_quantized_multiplier(x, m);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

void BM_MultiplyByQuantizedMultiplierArray(benchmark::State& state) {
  auto values = accumulators();
  const QuantizedMultiplier m = quantize_multiplier(0.3535533905932738);
  for (auto _ : state) {
    // One call takes the whole array, where the benchmark above makes one call per element with
    // the same multiplier.
    multiply_by_quantized_multiplier(values, m);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

template <typename F>
void per_element(benchmark::State& state, const std::vector<float>& in, F f) {
  for (auto _ : state) {
    // Every single result is kept alive, so no call can be dropped, and a baseline and its unit
    // model carry the same overhead.
    for (const float x : in) benchmark::DoNotOptimize(f(x));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// Over [-80, 80] the result stays a finite, normal float, from about 1.8e-35 to 5.5e34.
void BM_Baseline_Expf(benchmark::State& state) {
  per_element(state, floats(-80.0f, 80.0f), [](float x) { return std::exp(x); });
}
void BM_ExpUnit(benchmark::State& state) {
  per_element(state, floats(-80.0f, 80.0f),
              [](float x) { return fp32_exp_model(std::bit_cast<std::uint32_t>(x)); });
}

// Built on the first call and kept until the program ends, so the raw pointers captured by the
// divide lambdas stay valid. The range starts at 0.5, which rules out division by zero.
const std::vector<float>& divisors() {
  static const std::vector<float> d = floats(0.5f, 1000.0f);
  return d;
}
void BM_Baseline_Divide(benchmark::State& state) {
  per_element(state, floats(-1000.0f, 1000.0f),
              [d = divisors().data(), i = std::size_t{0}](float x) mutable {
                // The counter outlives an iteration, but 65536 & 65535 is 0, so element k meets
                // divisor k on every pass.
                return x / d[i++ & (kCount - 1)];
              });
}
void BM_DivideUnit(benchmark::State& state) {
  per_element(state, floats(-1000.0f, 1000.0f),
              [d = divisors().data(), i = std::size_t{0}](float x) mutable {
                return fp32_divide_model(std::bit_cast<std::uint32_t>(x),
                                         std::bit_cast<std::uint32_t>(d[i++ & (kCount - 1)]));
              });
}
void BM_RoundedDivideUnit(benchmark::State& state) {
  per_element(state, floats(-1000.0f, 1000.0f),
              [d = divisors().data(), i = std::size_t{0}](float x) mutable {
                return fp32_divide_rne_model(std::bit_cast<std::uint32_t>(x),
                                             std::bit_cast<std::uint32_t>(d[i++ & (kCount - 1)]));
              });
}
void BM_Baseline_Sqrtf(benchmark::State& state) {
  per_element(state, floats(0.0f, 1000.0f), [](float x) { return std::sqrt(x); });
}
void BM_SqrtUnit(benchmark::State& state) {
  per_element(state, floats(0.0f, 1000.0f),
              [](float x) { return fp32_sqrt_model(std::bit_cast<std::uint32_t>(x)); });
}

BENCHMARK(BM_Baseline_MultiplyShiftI64);
BENCHMARK(BM_MultiplyByQuantizedMultiplier);
BENCHMARK(BM_MultiplyByQuantizedMultiplierArray);
BENCHMARK(BM_Baseline_Expf);
BENCHMARK(BM_ExpUnit);
BENCHMARK(BM_Baseline_Divide);
BENCHMARK(BM_DivideUnit);
BENCHMARK(BM_RoundedDivideUnit);
BENCHMARK(BM_Baseline_Sqrtf);
BENCHMARK(BM_SqrtUnit);

}  // namespace
}  // namespace npu_alu
