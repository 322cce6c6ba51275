// The Sigmoid arm through execute_operator (the rule in f64 through the C
// library's exp, the f32 tensor read and written through f64) on 2^20 floats
// against ONNX Runtime's Sigmoid on the same values, both on one thread; the
// same for Erf (f32 to f32 through its own polynomials; the entry on 1 and 4
// threads, also on one encoder layer's 24,576 values) on values of -3 to 3,
// as a GELU's are.
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-executor-common/benchmarks/one_thread_session.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;

constexpr std::size_t kSigmoidCount = std::size_t{1} << 20;

std::vector<float> sigmoid_inputs() {
  std::vector<float> x(kSigmoidCount);
  for (std::size_t i = 0; i < kSigmoidCount; ++i) x[i] = std::sin(static_cast<float>(i)) * 8.0f;
  return x;
}

// Sigmoid from tensor 0 into tensor 1 through the entry.
void run_sigmoid_entry(benchmark::State& state, const TensorMap& tensors) {
  const npu_ir::OperatorOption op = npu_ir::op::Sigmoid{ix(0), ix(1)};
  for (auto _ : state) {
    auto out = execute_operator(op, tensors, {});
    if (!out) state.SkipWithError("Sigmoid failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSigmoidCount));
}

void BM_SigmoidEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  run_sigmoid_entry(state, map_of({tensor_of(unlabeled({kSigmoidCount}), f32, sigmoid_inputs()),
                                   declared(unlabeled({kSigmoidCount}), f32)}));
}
BENCHMARK(BM_SigmoidEntry)->Unit(benchmark::kMillisecond);

// The same on u8 codes: dequantised and quantised with per-tensor
// parameters around the rule.
void BM_SigmoidEntryU8(benchmark::State& state) {
  std::vector<std::uint8_t> codes(kSigmoidCount);
  for (std::size_t i = 0; i < kSigmoidCount; ++i) codes[i] = static_cast<std::uint8_t>(i * 7);
  run_sigmoid_entry(
      state, map_of({tensor_of(unlabeled({kSigmoidCount}), qu8(128, 0.0625), std::move(codes)),
                     declared(unlabeled({kSigmoidCount}), qu8(0, 1.0 / 256))}));
}
BENCHMARK(BM_SigmoidEntryU8)->Unit(benchmark::kMillisecond);

std::optional<onnxrt::OrtSession> unary_session(const char* kind) {
  using namespace onnxrt::testing;
  auto m = empty_model();
  node(m, kind, {"x"}, {"y"});
  auto* g = m.mutable_graph();
  const auto n = static_cast<std::int64_t>(kSigmoidCount);
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {n});
  declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {n});
  return npu_executor::benchmarks::one_thread_session(m);
}

void BM_SigmoidOnnxRuntime(benchmark::State& state) {
  auto session = unary_session("Sigmoid");
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<float> x = sigmoid_inputs();
  npu_executor::benchmarks::time_x_to_y(
      state, *session, x, std::array<std::int64_t, 1>{static_cast<std::int64_t>(kSigmoidCount)});
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSigmoidCount));
}
BENCHMARK(BM_SigmoidOnnxRuntime)->Unit(benchmark::kMillisecond);

std::vector<float> erf_inputs() {
  std::vector<float> x = sigmoid_inputs();
  for (float& v : x) v *= 0.375f;
  return x;
}

// Erf through the entry on 1 and 4 threads (the argument), on the 2^20
// values and on a sentence encoder's 16 x 1536 of one layer.
void run_erf_entry(benchmark::State& state, std::size_t count) {
  std::vector<float> x = erf_inputs();
  x.resize(count);
  const ElementType f32 = ElementType::float32();
  const TensorMap tensors =
      map_of({tensor_of(unlabeled({count}), f32, std::move(x)), declared(unlabeled({count}), f32)});
  const npu_ir::OperatorOption op = npu_ir::op::Erf{ix(0), ix(1)};
  npu_utils::with_parallel_threads(static_cast<int>(state.range(0)), [&] {
    for (auto _ : state) {
      auto out = execute_operator(op, tensors, {});
      if (!out) state.SkipWithError("Erf failed");
      benchmark::DoNotOptimize(out);
    }
  });
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

void BM_ErfEntry(benchmark::State& state) {
  run_erf_entry(state, kSigmoidCount);
}
BENCHMARK(BM_ErfEntry)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::size_t kLayerErfCount = 16 * 1536;

void BM_ErfEntryOneLayer(benchmark::State& state) {
  run_erf_entry(state, kLayerErfCount);
}
BENCHMARK(BM_ErfEntryOneLayer)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ErfOnnxRuntime(benchmark::State& state) {
  auto session = unary_session("Erf");
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<float> x = erf_inputs();
  npu_executor::benchmarks::time_x_to_y(
      state, *session, x, std::array<std::int64_t, 1>{static_cast<std::int64_t>(kSigmoidCount)});
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSigmoidCount));
}
BENCHMARK(BM_ErfOnnxRuntime)->Unit(benchmark::kMillisecond);

}  // namespace
