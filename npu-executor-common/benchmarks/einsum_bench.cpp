// The Einsum calculation "bij,bjk->bik" on 8 x 128 x 128 f32 tensors against
// the MatMul arm's batched_matmul on the same tensors, on 1 and on 4 threads
// (the first argument), in one run so the two read as a ratio (goal: within
// 1.3x); and both on one 384 x 768 by 768 x 768 product (the second
// argument 1), the two kernels' ratio at the MatMul benchmark's size.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-executor-common/src/operator/calculate/einsum/einsum_calculation.h"
#include "npu-executor-common/src/operator/calculate/matmul/matmul_arms.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

// Named: the benchmarks compile together.
namespace einsum_bench {

using namespace npu_executor;
using namespace npu_executor::testing;

struct Operands {
  Tensor lhs, rhs, output;
};

// b x m x k by b x k x n.
struct ProductSize {
  std::uint64_t b, m, k, n;
  double flops() const { return 2.0 * double(b) * double(m) * double(k) * double(n); }
};

ProductSize size_of(const benchmark::State& state) {
  return state.range(1) == 0 ? ProductSize{8, 128, 128, 128} : ProductSize{1, 384, 768, 768};
}

Operands operands(const ProductSize& s) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  auto values = [&](std::uint64_t count) {
    std::vector<float> v(count);
    for (float& x : v) x = d(rng);
    return v;
  };
  const ElementType f32 = ElementType::float32();
  return {tensor_of(unlabeled({s.b, s.m, s.k}), f32, values(s.b * s.m * s.k)),
          tensor_of(unlabeled({s.b, s.k, s.n}), f32, values(s.b * s.k * s.n)),
          declared(unlabeled({s.b, s.m, s.n}), f32)};
}

template <typename Product>
void run(benchmark::State& state, Product&& product) {
  if (auto first = product(); !first) return state.SkipWithError(first.error().to_string().c_str());
  npu_utils::with_parallel_threads(static_cast<int>(state.range(0)), [&] {
    for (auto _ : state) benchmark::DoNotOptimize(product());
  });
  state.counters["GFLOP/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * size_of(state).flops() / 1e9,
                         benchmark::Counter::kIsRate);
}

void BM_EinsumBatchedF32(benchmark::State& state) {
  const Operands o = operands(size_of(state));
  run(state,
      [&] { return calculate_einsum(o.lhs, o.rhs, o.output, "bij", "bjk", "bik", nullptr, ""); });
}

void BM_BatchedMatmulF32(benchmark::State& state) {
  const Operands o = operands(size_of(state));
  run(state, [&] { return batched_matmul(o.lhs, o.rhs); });
}

BENCHMARK(BM_EinsumBatchedF32)
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_BatchedMatmulF32)
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace einsum_bench
