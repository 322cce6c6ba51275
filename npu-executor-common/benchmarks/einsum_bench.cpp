// The Einsum calculation "bij,bjk->bik" on 8 x 128 x 128 f32 tensors against
// the MatMul arm's batched_matmul on the same tensors, on 1 and on 4 threads
// (the argument), in one run so the two read as a ratio (goal: within 1.3x).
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

Operands operands() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  auto values = [&] {
    std::vector<float> v(8 * 128 * 128);
    for (float& x : v) x = d(rng);
    return v;
  };
  const ElementType f32 = ElementType::float32();
  return {tensor_of(unlabeled({8, 128, 128}), f32, values()),
          tensor_of(unlabeled({8, 128, 128}), f32, values()),
          declared(unlabeled({8, 128, 128}), f32)};
}

template <typename Product>
void run(benchmark::State& state, Product&& product) {
  if (auto first = product(); !first) return state.SkipWithError(first.error().to_string().c_str());
  npu_utils::with_parallel_threads(static_cast<int>(state.range(0)), [&] {
    for (auto _ : state) benchmark::DoNotOptimize(product());
  });
  state.counters["GFLOP/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 2.0 * 8 * 128 * 128 * 128,
                         benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

void BM_EinsumBatchedF32(benchmark::State& state) {
  const Operands o = operands();
  run(state, [&] {
    return calculate_einsum(o.lhs, o.rhs, o.output, "bij", "bjk", "bik", nullptr, "");
  });
}

void BM_BatchedMatmulF32(benchmark::State& state) {
  const Operands o = operands();
  run(state, [&] { return batched_matmul(o.lhs, o.rhs); });
}

BENCHMARK(BM_EinsumBatchedF32)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BatchedMatmulF32)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace einsum_bench
