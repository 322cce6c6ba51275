// The einsum "bij,bjk->bik" on 8 x 128 x 128 f32 operands, on 1 and 4
// threads, against a plain batched product loop (i, j, k with the row of the right operand innermost,
// the order a compiler vectorises), in the same run so the two read as a
// ratio.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "npu-utils/src/ndarray/einsum.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace {

using npu_utils::nd::Array;
using npu_utils::nd::View;

constexpr std::size_t kBatch = 8, kRows = 128, kDepth = 128, kColumns = 128;

std::vector<float> random_values(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

void set_flops(benchmark::State& state) {
  state.counters["GFLOP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 2.0 * kBatch * kRows * kDepth * kColumns,
      benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

void BM_Einsum_BatchedProduct(benchmark::State& state) {
  const auto a = random_values(kBatch * kRows * kDepth, 1);
  const auto b = random_values(kBatch * kDepth * kColumns, 2);
  const auto va = *View<float>::from_shape(a, {kBatch, kRows, kDepth});
  const auto vb = *View<float>::from_shape(b, {kBatch, kDepth, kColumns});
  npu_utils::with_parallel_threads(static_cast<int>(state.range(0)), [&] {
    for (auto _ : state) {
      auto out = npu_utils::nd::einsum<float>("bij,bjk->bik", va, vb);
      benchmark::DoNotOptimize(out->data());
    }
  });
  set_flops(state);
}

void BM_Einsum_PlainLoop(benchmark::State& state) {
  const auto a = random_values(kBatch * kRows * kDepth, 1);
  const auto b = random_values(kBatch * kDepth * kColumns, 2);
  for (auto _ : state) {
    std::vector<float> c(kBatch * kRows * kColumns, 0.0f);
    for (std::size_t p = 0; p < kBatch; ++p)
      for (std::size_t i = 0; i < kRows; ++i) {
        float* row = &c[(p * kRows + i) * kColumns];
        for (std::size_t j = 0; j < kDepth; ++j) {
          const float x = a[(p * kRows + i) * kDepth + j];
          const float* brow = &b[(p * kDepth + j) * kColumns];
          for (std::size_t k = 0; k < kColumns; ++k) row[k] = row[k] + x * brow[k];
        }
      }
    benchmark::DoNotOptimize(c.data());
  }
  set_flops(state);
}

BENCHMARK(BM_Einsum_BatchedProduct)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Einsum_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
