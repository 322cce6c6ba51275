// Host calculations through execute_operator against baselines in the same
// run: the f32 Add of a 1024 x 1024 tensor and a 1024-element row broadcast
// along it against a plain loop over the same memory (goal: within 1.5x) and
// ONNX Runtime's Add; LayerNormalization of 512 x 768 f32 over the last axis
// against ONNX Runtime's (goal: within 2x). ONNX Runtime runs on one thread.
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-executor-common/benchmarks/one_thread_session.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "onnxrt/src/session.h"
#include "onnxrt/tests/models.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;
using npu_executor::benchmarks::one_thread_session;

constexpr std::size_t kRows = 1024;
constexpr std::size_t kCols = 1024;

// Deterministic input shared by the entry, the plain loop and ONNX Runtime, so they work on equal
// data. The values are multiples of 0.25 from 0 to 244, which a float holds exactly. The period of
// 977 does not divide 1024, so rows differ: the second row starts at 1024 % 977 = 47, that is
// 11.75.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 977) * 0.25f;
  return v;
}

void BM_AddRowBroadcastEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  // Built outside the timed loop. The positions in the map are what ix refers to: two inputs, then
  // the declared output, which carries a shape and type but no input data.
  const TensorMap tensors = map_of({tensor_of(unlabeled({kRows, kCols}), f32, ramp(kRows * kCols)),
                                    tensor_of(unlabeled({kCols}), f32, ramp(kCols)),
                                    declared(unlabeled({kRows, kCols}), f32)});
  const npu_ir::OperatorOption op = npu_ir::op::Add{ix(0), ix(1), ix(2)};
  for (auto _ : state) {
    auto out = execute_operator(op, tensors, {});
    if (!out) state.SkipWithError("Add failed");
    benchmark::DoNotOptimize(out);
  }
  // One item is one output element, 1024 * 1024 = 1048576 per iteration, in all three Add
  // benchmarks, so their rates compare directly.
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_AddRowBroadcastEntry)->Unit(benchmark::kMicrosecond);

// The baseline: the sum into a fresh vector, row by row.
void BM_AddRowBroadcastPlainLoop(benchmark::State& state) {
  const std::vector<float> x = ramp(kRows * kCols), row = ramp(kCols);
  for (auto _ : state) {
    // Allocated inside the timed loop, so the baseline pays for fresh output memory each time,
    // including the vector's zero fill.
    std::vector<float> out(kRows * kCols);
    for (std::size_t r = 0; r < kRows; ++r)
      for (std::size_t c = 0; c < kCols; ++c) out[r * kCols + c] = x[r * kCols + c] + row[c];
    // Lets the output's address escape; together with the clobber below it keeps the compiler from
    // dropping the additions as unused.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_AddRowBroadcastPlainLoop)->Unit(benchmark::kMicrosecond);

void BM_AddRowBroadcastOnnxRuntime(benchmark::State& state) {
  using namespace onnxrt::testing;
  // The same Add as a one-node ONNX model. Names tie it together: the node's x, y and z must match
  // the declared graph inputs and output and the names passed to run.
  auto m = empty_model();
  node(m, "Add", {"x", "y"}, {"z"});
  auto* g = m.mutable_graph();
  const auto rows = static_cast<std::int64_t>(kRows), cols = static_cast<std::int64_t>(kCols);
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {rows, cols});
  declare(g->add_input(), "y", onnx::TensorProto::FLOAT, {cols});
  declare(g->add_output(), "z", onnx::TensorProto::FLOAT, {rows, cols});
  auto session = one_thread_session(m);
  if (!session) {
    state.SkipWithError("no session");
    // Returns at once, because the code below dereferences the session.
    return;
  }
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  std::vector<float> x = ramp(kRows * kCols), y = ramp(kCols);
  const std::array<std::int64_t, 2> xd{rows, cols};
  // A shape of one dimension is enough for the row: ONNX broadcasting lines up trailing
  // dimensions, so {1024} is repeated along the first axis of {1024, 1024}.
  const std::array<std::int64_t, 1> yd{cols};
  const std::array<const char*, 2> in_names{"x", "y"};
  const std::array<const char*, 1> out_names{"z"};
  for (auto _ : state) {
    // The input values are created in each iteration, so their setup is part of the measured time,
    // while the vectors holding the numbers are filled once beforehand.
    std::array<onnxrt::OrtValue, 2> in{*onnxrt::OrtValue::over(memory, std::span(x), xd),
                                       *onnxrt::OrtValue::over(memory, std::span(y), yd)};
    std::array<onnxrt::OrtValue, 1> out;
    if (!session->run(in_names, in, out_names, out)) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kRows * kCols);
}
BENCHMARK(BM_AddRowBroadcastOnnxRuntime)->Unit(benchmark::kMicrosecond);

constexpr std::size_t kGroups = 512;
constexpr std::size_t kWidth = 768;

void BM_LayerNormalizationEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  const TensorMap tensors =
      map_of({tensor_of(unlabeled({kGroups, kWidth}), f32, ramp(kGroups * kWidth)),
              tensor_of(unlabeled({kWidth}), f32, ramp(kWidth)),
              tensor_of(unlabeled({kWidth}), f32, ramp(kWidth)),
              declared(unlabeled({kGroups, kWidth}), f32)});
  // The 1 selects the last axis of the two-dimensional input and 1e-5 is the epsilon. The ONNX
  // model below must agree on both for the comparison to be fair.
  const npu_ir::OperatorOption op =
      npu_ir::op::LayerNormalization{ix(0), ix(1), ix(2), ix(3), 1, 1e-5f};
  for (auto _ : state) {
    auto out = execute_operator(op, tensors, {});
    if (!out) state.SkipWithError("LayerNormalization failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kGroups * kWidth);
}
BENCHMARK(BM_LayerNormalizationEntry)->Unit(benchmark::kMicrosecond);

void BM_LayerNormalizationOnnxRuntime(benchmark::State& state) {
  using namespace onnxrt::testing;
  auto m = empty_model();
  // LayerNormalization joined the standard ONNX operators in opset 17, so an older opset would not
  // offer it.
  m.mutable_opset_import(0)->set_version(17);
  auto* n = node(m, "LayerNormalization", {"x", "s", "b"}, {"y"});
  // Only the axis is set. Epsilon is left to the ONNX default of 1e-5, the value that the entry
  // benchmark passes explicitly.
  auto* axis = n->add_attribute();
  axis->set_name("axis");
  // An ONNX attribute states its type separately from its value, so setting the integer alone
  // would leave it incomplete.
  axis->set_type(onnx::AttributeProto::INT);
  axis->set_i(1);
  auto* g = m.mutable_graph();
  const auto groups = static_cast<std::int64_t>(kGroups), width = static_cast<std::int64_t>(kWidth);
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {groups, width});
  declare(g->add_input(), "s", onnx::TensorProto::FLOAT, {width});
  declare(g->add_input(), "b", onnx::TensorProto::FLOAT, {width});
  declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {groups, width});
  auto session = one_thread_session(m);
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  std::vector<float> x = ramp(kGroups * kWidth), s = ramp(kWidth), b = ramp(kWidth);
  const std::array<std::int64_t, 2> xd{groups, width};
  // One shape serves both the scale and the bias, which each hold one value per element of the
  // normalized axis.
  const std::array<std::int64_t, 1> pd{width};
  const std::array<const char*, 3> in_names{"x", "s", "b"};
  const std::array<const char*, 1> out_names{"y"};
  for (auto _ : state) {
    std::array<onnxrt::OrtValue, 3> in{*onnxrt::OrtValue::over(memory, std::span(x), xd),
                                       *onnxrt::OrtValue::over(memory, std::span(s), pd),
                                       *onnxrt::OrtValue::over(memory, std::span(b), pd)};
    std::array<onnxrt::OrtValue, 1> out;
    if (!session->run(in_names, in, out_names, out)) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(out);
  }
  // Counts input elements, 512 * 768 = 393216 per iteration, as the entry benchmark does.
  state.SetItemsProcessed(state.iterations() * kGroups * kWidth);
}
BENCHMARK(BM_LayerNormalizationOnnxRuntime)->Unit(benchmark::kMicrosecond);

}  // namespace
