// A softmax's row steps on the host, as a text encoder's attention runs them
// at 128 tokens (12 heads, 1536 rows of 128 scores): the row maxima through
// MaxPool2d (rows along the width, and along the height as the compiler's
// softmax lays them out), the maxima subtracted through Sub with trailing axes of size 1
// ([1536, 128, 1] - [1536, 1, 1]) and as plain rows ([1536, 128] -
// [1536, 1]), and the softmax of the rows over [1536, 128, 1] along axis 1
// (also with three quarters of each row masked to the lowest float) and
// over [128, 1536] along axis 0 (the same rows, moved), each through
// execute_operator, against ONNX Runtime's MaxPool, Sub and Softmax on the
// same values on one thread. The two Sub forms are the same work: their
// ratio is the cost of the trailing axes to the broadcast walk. The entry's
// row maxima and softmax also run at a speech encoder's long rows (6 heads
// of 1500 x 1500 scores: 9000 rows of 1500) and at short rows (12 x 16 rows
// of 16), on 1 and 4 threads (arguments: rows, row length, threads), with
// the maxima subtracted from them as plain rows.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-executor-common/benchmarks/one_thread_session.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;

constexpr std::uint64_t kRows = 1536;
constexpr std::uint64_t kRow = 128;

std::vector<float> scores(std::uint64_t rows = kRows, std::uint64_t row = kRow) {
  std::vector<float> x(rows * row);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<float>(i)) * 8.0f;
  return x;
}

std::vector<float> maxima() {
  const std::vector<float> x = scores();
  std::vector<float> m(kRows, -INFINITY);
  for (std::size_t i = 0; i < x.size(); ++i) m[i / kRow] = std::max(m[i / kRow], x[i]);
  return m;
}

void run_entry(benchmark::State& state, const npu_ir::OperatorOption& op, const TensorMap& tensors,
               std::uint64_t items) {
  for (auto _ : state) {
    auto out = execute_operator(op, tensors, {});
    if (!out) state.SkipWithError("the operator failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items));
}

// ONNX Runtime's model of one input "x" and one output "y" over the scores.
void time_scores_through(benchmark::State& state, const onnx::ModelProto& m,
                         std::span<const std::int64_t> dims) {
  auto session = npu_executor::benchmarks::one_thread_session(m);
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<float> x = scores();
  npu_executor::benchmarks::time_x_to_y(state, *session, x, dims);
  state.SetItemsProcessed(state.iterations() * kRows * kRow);
}

// Each row's maximum: a window of the whole row.
void BM_RowMaxPoolEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  const npu_ir::OperatorOption op = npu_ir::op::MaxPool2d{
      ix(0), ix(1), {}, {1, 1}, {1, kRow}, {}, {1, 1}, npu_ir_common::PadValue::Min};
  run_entry(state, op,
            map_of({tensor_of(nhwc(1, kRows, kRow, 1), f32, scores()),
                    declared(nhwc(1, kRows, 1, 1), f32)}),
            kRows * kRow);
}
BENCHMARK(BM_RowMaxPoolEntry)->Unit(benchmark::kMicrosecond);

// The same maxima as the compiler's softmax lays them out: each row a
// column of the height of a channel-first tensor [1, rows, row, 1].
void BM_RowMaxPoolColumnEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  const npu_ir::OperatorOption op = npu_ir::op::MaxPool2d{
      ix(0), ix(1), {}, {1, 1}, {kRow, 1}, {}, {1, 1}, npu_ir_common::PadValue::Min};
  run_entry(state, op,
            map_of({tensor_of(labeled("NCHW", {1, kRows, kRow, 1}), f32, scores()),
                    declared(labeled("NCHW", {1, kRows, 1, 1}), f32)}),
            kRows * kRow);
}
BENCHMARK(BM_RowMaxPoolColumnEntry)->Unit(benchmark::kMicrosecond);

void BM_RowMaxPoolOnnxRuntime(benchmark::State& state) {
  using namespace onnxrt::testing;
  auto m = empty_model();
  auto* pool = node(m, "MaxPool", {"x"}, {"y"});
  auto* kernel = pool->add_attribute();
  kernel->set_name("kernel_shape");
  kernel->set_type(onnx::AttributeProto::INTS);
  kernel->add_ints(1);
  kernel->add_ints(static_cast<std::int64_t>(kRow));
  auto* g = m.mutable_graph();
  const auto rows = static_cast<std::int64_t>(kRows), row = static_cast<std::int64_t>(kRow);
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {1, 1, rows, row});
  declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {1, 1, rows, 1});
  time_scores_through(state, m, std::array<std::int64_t, 4>{1, 1, rows, row});
}
BENCHMARK(BM_RowMaxPoolOnnxRuntime)->Unit(benchmark::kMicrosecond);

void BM_RowSubTrailingOnesEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  run_entry(state, npu_ir::op::Sub{ix(0), ix(1), ix(2)},
            map_of({tensor_of(unlabeled({kRows, kRow, 1}), f32, scores()),
                    tensor_of(unlabeled({kRows, 1, 1}), f32, maxima()),
                    declared(unlabeled({kRows, kRow, 1}), f32)}),
            kRows * kRow);
}
BENCHMARK(BM_RowSubTrailingOnesEntry)->Unit(benchmark::kMicrosecond);

void BM_RowSubPlainRowsEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  run_entry(state, npu_ir::op::Sub{ix(0), ix(1), ix(2)},
            map_of({tensor_of(unlabeled({kRows, kRow}), f32, scores()),
                    tensor_of(unlabeled({kRows, 1}), f32, maxima()),
                    declared(unlabeled({kRows, kRow}), f32)}),
            kRows * kRow);
}
BENCHMARK(BM_RowSubPlainRowsEntry)->Unit(benchmark::kMicrosecond);

void BM_RowSubOnnxRuntime(benchmark::State& state) {
  using namespace onnxrt::testing;
  auto m = empty_model();
  node(m, "Sub", {"x", "m"}, {"y"});
  auto* g = m.mutable_graph();
  const auto rows = static_cast<std::int64_t>(kRows), row = static_cast<std::int64_t>(kRow);
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {rows, row, 1});
  declare(g->add_input(), "m", onnx::TensorProto::FLOAT, {rows, 1, 1});
  declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {rows, row, 1});
  auto session = npu_executor::benchmarks::one_thread_session(m);
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<float> x = scores(), mx = maxima();
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  const std::array<std::int64_t, 3> x_dims{rows, row, 1}, m_dims{rows, 1, 1};
  const std::array<const char*, 2> in_names{"x", "m"};
  const std::array<const char*, 1> out_names{"y"};
  for (auto _ : state) {
    std::array<onnxrt::OrtValue, 2> in{
        *onnxrt::OrtValue::over(memory, std::span<float>(x), x_dims),
        *onnxrt::OrtValue::over(memory, std::span<float>(mx), m_dims)};
    std::array<onnxrt::OrtValue, 1> out;
    if (!session->run(in_names, in, out_names, out)) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * rows * row);
}
BENCHMARK(BM_RowSubOnnxRuntime)->Unit(benchmark::kMicrosecond);

// The rows as they lie, and the same rows down the first axis.
void BM_RowSoftmaxEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  run_entry(state, npu_ir::op::Softmax{ix(0), ix(1), 1.0f, 1},
            map_of({tensor_of(unlabeled({kRows, kRow, 1}), f32, scores()),
                    declared(unlabeled({kRows, kRow, 1}), f32)}),
            kRows * kRow);
}
BENCHMARK(BM_RowSoftmaxEntry)->Unit(benchmark::kMicrosecond);

// A padded sentence's rows: the scores of the last 96 tokens of each row
// pushed to the lowest float by the attention mask (and the maxima taken
// off), so that expf meets far negative values.
void BM_MaskedRowSoftmaxEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  std::vector<float> x = scores();
  for (std::size_t i = 0; i < x.size(); ++i)
    if (i % kRow >= 32) x[i] = std::numeric_limits<float>::lowest();
  run_entry(state, npu_ir::op::Softmax{ix(0), ix(1), 1.0f, 1},
            map_of({tensor_of(unlabeled({kRows, kRow, 1}), f32, std::move(x)),
                    declared(unlabeled({kRows, kRow, 1}), f32)}),
            kRows * kRow);
}
BENCHMARK(BM_MaskedRowSoftmaxEntry)->Unit(benchmark::kMicrosecond);

void BM_ColumnSoftmaxEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  run_entry(state, npu_ir::op::Softmax{ix(0), ix(1), 1.0f, 0},
            map_of({tensor_of(unlabeled({kRow, kRows}), f32, scores()),
                    declared(unlabeled({kRow, kRows}), f32)}),
            kRows * kRow);
}
BENCHMARK(BM_ColumnSoftmaxEntry)->Unit(benchmark::kMicrosecond);

void BM_RowSoftmaxOnnxRuntime(benchmark::State& state) {
  using namespace onnxrt::testing;
  auto m = empty_model();
  auto* softmax = node(m, "Softmax", {"x"}, {"y"});
  auto* axis = softmax->add_attribute();
  axis->set_name("axis");
  axis->set_type(onnx::AttributeProto::INT);
  axis->set_i(1);
  auto* g = m.mutable_graph();
  const auto rows = static_cast<std::int64_t>(kRows), row = static_cast<std::int64_t>(kRow);
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {rows, row, 1});
  declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {rows, row, 1});
  time_scores_through(state, m, std::array<std::int64_t, 3>{rows, row, 1});
}

// A speech encoder's 9000 rows of 1500 and 192 rows of 16, on 1 and 4
// threads.
void sized_rows(benchmark::internal::Benchmark* b) {
  b->Args({9000, 1500, 1})
      ->Args({9000, 1500, 4})
      ->Args({192, 16, 1})
      ->Args({192, 16, 4})
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

// The entry's row maxima and softmax at other row lengths and thread counts.
void BM_RowMaxPoolSizedEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  const auto rows = static_cast<std::uint64_t>(state.range(0));
  const auto row = static_cast<std::uint64_t>(state.range(1));
  const npu_ir::OperatorOption op = npu_ir::op::MaxPool2d{
      ix(0), ix(1), {}, {1, 1}, {1, row}, {}, {1, 1}, npu_ir_common::PadValue::Min};
  const TensorMap tensors = map_of({tensor_of(nhwc(1, rows, row, 1), f32, scores(rows, row)),
                                    declared(nhwc(1, rows, 1, 1), f32)});
  npu_utils::with_parallel_threads(static_cast<int>(state.range(2)),
                                   [&] { run_entry(state, op, tensors, rows * row); });
}
BENCHMARK(BM_RowMaxPoolSizedEntry)->Apply(sized_rows);

void BM_RowSoftmaxSizedEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  const auto rows = static_cast<std::uint64_t>(state.range(0));
  const auto row = static_cast<std::uint64_t>(state.range(1));
  const TensorMap tensors = map_of({tensor_of(unlabeled({rows, row}), f32, scores(rows, row)),
                                    declared(unlabeled({rows, row}), f32)});
  npu_utils::with_parallel_threads(static_cast<int>(state.range(2)), [&] {
    run_entry(state, npu_ir::op::Softmax{ix(0), ix(1), 1.0f, 1}, tensors, rows * row);
  });
}
BENCHMARK(BM_RowSoftmaxSizedEntry)->Apply(sized_rows);

// The maxima subtracted from long and short rows, as plain rows.
void BM_RowSubSizedEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  const auto rows = static_cast<std::uint64_t>(state.range(0));
  const auto row = static_cast<std::uint64_t>(state.range(1));
  const TensorMap tensors =
      map_of({tensor_of(unlabeled({rows, row}), f32, scores(rows, row)),
              tensor_of(unlabeled({rows, 1}), f32, std::vector<float>(rows, 8.0f)),
              declared(unlabeled({rows, row}), f32)});
  npu_utils::with_parallel_threads(static_cast<int>(state.range(2)), [&] {
    run_entry(state, npu_ir::op::Sub{ix(0), ix(1), ix(2)}, tensors, rows * row);
  });
}
BENCHMARK(BM_RowSubSizedEntry)->Apply(sized_rows);

BENCHMARK(BM_RowSoftmaxOnnxRuntime)->Unit(benchmark::kMicrosecond);

// A LayerNormalization's mean over 128 tokens of 384 ([1, 128, 384], axis
// 2), as the encoder's Mean runs it, and a speech encoder's over 1500
// frames of 512; on 1 and 4 threads (arguments: tokens, width, threads).
void BM_TokenMeanEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  const auto rows = static_cast<std::uint64_t>(state.range(0));
  const auto row = static_cast<std::uint64_t>(state.range(1));
  npu_ir::op::Mean mean;
  mean.input = ix(0);
  mean.output = ix(1);
  mean.axes = {npu_ir_common::AxisIndex(2)};
  const TensorMap tensors = map_of({tensor_of(unlabeled({1, rows, row}), f32, scores(rows, row)),
                                    declared(unlabeled({1, rows, 1}), f32)});
  npu_utils::with_parallel_threads(static_cast<int>(state.range(2)),
                                   [&] { run_entry(state, mean, tensors, rows * row); });
}
BENCHMARK(BM_TokenMeanEntry)
    ->Args({128, 384, 1})
    ->Args({128, 384, 4})
    ->Args({1500, 512, 1})
    ->Args({1500, 512, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// An attention's heads taken apart: [1, tokens, heads, width] to [1, heads,
// tokens, width] (queries and values) and to [1, heads, width, tokens]
// (keys), a text encoder's (128 tokens, 12 heads of 32) and a speech
// encoder's (1500 frames, 8 heads of 64), on 1 and 4 threads (arguments:
// tokens, heads, width, keys or not, threads).
void BM_HeadsPermuteEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  const auto tokens = static_cast<std::uint64_t>(state.range(0));
  const auto heads = static_cast<std::uint64_t>(state.range(1));
  const auto width = static_cast<std::uint64_t>(state.range(2));
  const bool keys = state.range(3) != 0;
  const std::vector<std::uint64_t> perm =
      keys ? std::vector<std::uint64_t>{0, 2, 3, 1} : std::vector<std::uint64_t>{0, 2, 1, 3};
  const TensorMap tensors =
      map_of({tensor_of(unlabeled({1, tokens, heads, width}), f32, scores(tokens * heads, width)),
              keys ? declared(unlabeled({1, heads, width, tokens}), f32)
                   : declared(unlabeled({1, heads, tokens, width}), f32)});
  npu_utils::with_parallel_threads(static_cast<int>(state.range(4)), [&] {
    run_entry(state, npu_ir::op::Permute{ix(0), perm, ix(1)}, tensors, tokens * heads * width);
  });
}
BENCHMARK(BM_HeadsPermuteEntry)
    ->ArgsProduct({{128}, {12}, {32}, {0, 1}, {1, 4}})
    ->ArgsProduct({{1500}, {8}, {64}, {0, 1}, {1, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
