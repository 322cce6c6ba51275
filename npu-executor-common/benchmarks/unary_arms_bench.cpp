// The Sigmoid arm through execute_operator (the rule in f64 through the C
// library's exp, the f32 tensor read and written through f64) on 2^20 floats
// against ONNX Runtime's Sigmoid on the same values, both on one thread; so
// too Tanh, Exp, Relu (a requantisation held to [0, inf)) and Pow by the
// constant 3; the same for Erf (f32 to f32 through its own polynomials; the entry on 1 and 4
// threads, also on one encoder layer's 24,576 values) on values of -3 to 3,
// as a GELU's are.
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-executor-common/benchmarks/one_thread_session.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"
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

// The arm of `op` from tensor 0 (the inputs) into tensor 1 (and `extra`
// tensors from 2 on) on one thread.
void run_f32_entry(benchmark::State& state, const npu_ir::OperatorOption& op,
                   std::vector<Tensor> extra = {}) {
  const ElementType f32 = ElementType::float32();
  std::vector<Tensor> tensors = {tensor_of(unlabeled({kSigmoidCount}), f32, sigmoid_inputs()),
                                 declared(unlabeled({kSigmoidCount}), f32)};
  for (Tensor& t : extra) tensors.push_back(std::move(t));
  const TensorMap map = map_of(std::move(tensors));
  npu_utils::with_parallel_threads(1, [&] {
    for (auto _ : state) {
      auto out = execute_operator(op, map, {});
      if (!out) state.SkipWithError("the arm failed");
      benchmark::DoNotOptimize(out);
    }
  });
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSigmoidCount));
}

// ONNX Runtime's one-thread session of `m` on the same values.
void run_onnx_runtime(benchmark::State& state, const onnx::ModelProto& m) {
  auto session = npu_executor::benchmarks::one_thread_session(m);
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<float> x = sigmoid_inputs();
  npu_executor::benchmarks::time_x_to_y(
      state, *session, x, std::array<std::int64_t, 1>{static_cast<std::int64_t>(kSigmoidCount)});
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSigmoidCount));
}

// `kind` of x into y, and of x and a constant p when `power` is given.
onnx::ModelProto element_model(const char* kind, std::optional<float> power = std::nullopt) {
  using namespace onnxrt::testing;
  auto m = empty_model();
  if (power) {
    node(m, kind, {"x", "p"}, {"y"});
  } else {
    node(m, kind, {"x"}, {"y"});
  }
  auto* g = m.mutable_graph();
  if (power) {
    auto* p = g->add_initializer();
    p->set_name("p");
    p->set_data_type(onnx::TensorProto::FLOAT);
    p->add_float_data(*power);
  }
  const auto n = static_cast<std::int64_t>(kSigmoidCount);
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {n});
  declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {n});
  return m;
}

onnx::ModelProto unary_model(const char* kind) {
  return element_model(kind);
}

onnx::ModelProto cube_model() {
  return element_model("Pow", 3.0f);
}

// The kinds of BM_F32Entry and BM_F32OnnxRuntime, by their argument: the
// arm's operator (Pow's power is tensor 2) and ONNX Runtime's model.
struct F32Kind {
  const char* name;
  npu_ir::OperatorOption op;
  onnx::ModelProto (*model)();
};

const std::vector<F32Kind>& f32_kinds() {
  static const std::vector<F32Kind> kinds = {
      {"Sigmoid", npu_ir::op::Sigmoid{ix(0), ix(1)}, [] { return unary_model("Sigmoid"); }},
      {"Tanh", npu_ir::op::Tanh{ix(0), ix(1)}, [] { return unary_model("Tanh"); }},
      {"Exp", npu_ir::op::Exp{ix(0), ix(1)}, [] { return unary_model("Exp"); }},
      {"Relu", npu_ir::op::Requantize{ix(0), ix(1), {0.0, std::numeric_limits<double>::infinity()}},
       [] { return unary_model("Relu"); }},
      {"Pow 3", npu_ir::op::Pow{ix(0), ix(2), ix(1)}, cube_model},
  };
  return kinds;
}

void BM_F32Entry(benchmark::State& state) {
  const F32Kind& kind = f32_kinds()[static_cast<std::size_t>(state.range(0))];
  std::vector<Tensor> power;
  power.push_back(tensor_of(unlabeled({}), ElementType::float32(), std::vector<float>{3.0f}));
  run_f32_entry(state, kind.op, std::move(power));
  state.SetLabel(kind.name);
}
BENCHMARK(BM_F32Entry)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_F32OnnxRuntime(benchmark::State& state) {
  const F32Kind& kind = f32_kinds()[static_cast<std::size_t>(state.range(0))];
  run_onnx_runtime(state, kind.model());
  state.SetLabel(kind.name);
}
BENCHMARK(BM_F32OnnxRuntime)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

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
  auto session = npu_executor::benchmarks::one_thread_session(unary_model("Erf"));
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
