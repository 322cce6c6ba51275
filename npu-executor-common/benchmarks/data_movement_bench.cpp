// The pure moves through execute_operator against a memcpy of their output's
// bytes in the same run (goal: at least 25% of memcpy's speed), each on a
// 4 MiB output of i8 (argument 1) and of f32 (argument 4): DepthToSpace,
// PermuteChannel, Broadcast, TensorDmaGather, ImageToColumn and the typed
// Concatenation (inputs of other quantisation parameters for i8). Resize
// nearest of f32 against ONNX Runtime's on one thread (goal: within 2x).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-executor-common/benchmarks/one_thread_session.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"
#include "onnxrt/src/session.h"
#include "onnxrt/tests/models.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;
using npu_executor::benchmarks::one_thread_session;

// 4,194,304 bytes. channels() derives its channel counts from this, and run_move multiplies this
// constant, not the size of the tensors it was given, by the iterations.
constexpr std::uint64_t kOutputBytes = 4 << 20;

// The width is an element size in bytes, and channels() divides by the same number. Every width
// other than 1 yields f32, so only 1 and 4 keep the type and the channel count in agreement.
ElementType type_of_width(std::int64_t width) {
  return width == 1 ? qi8(0, 1.0) : ElementType::float32();
}

void run_move(benchmark::State& state, const npu_ir::OperatorOption& op, const TensorMap& tensors) {
  // The result lives inside the loop body, so destroying it is timed along with producing it,
  // whereas the memcpy baseline writes into one buffer that it keeps.
  for (auto _ : state) {
    auto out = execute_operator(op, tensors, {});
    // A failed run is reported with the operator's own error text, and the return leaves the timed
    // loop at once, so no byte rate is set for it.
    if (!out) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kOutputBytes));
}

void BM_MemcpyOfTheOutput(benchmark::State& state) {
  // Both buffers are filled on construction, which writes every byte before the clock starts. The
  // loop therefore times the copy and not the first touch of fresh memory.
  const std::vector<std::byte> from(kOutputBytes, std::byte{7});
  std::vector<std::byte> to(kOutputBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kOutputBytes);
    // Handing the pointer out and then clobbering memory makes the compiler treat the copied bytes
    // as read. Without the pair it could drop the repeated copies, since nothing else looks at the
    // destination.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kOutputBytes));
}
BENCHMARK(BM_MemcpyOfTheOutput)->Unit(benchmark::kMicrosecond);

// Channels per 256 x 256 plane that fill the output.
std::uint64_t channels(std::int64_t width) {
  // A plane has 65,536 elements, so width 1 gives 4,194,304 / 65,536 / 1 = 64 channels and width 4
  // gives 16. Both divisions are exact; another width could round down and leave the output short
  // of 4 MiB, and zero would divide by zero.
  return kOutputBytes / (256 * 256) / static_cast<std::uint64_t>(width);
}

void BM_DepthToSpace(benchmark::State& state) {
  const ElementType t = type_of_width(state.range(0));
  const std::uint64_t c = channels(state.range(0));
  run_move(state, npu_ir::op::DepthToSpace{ix(0), ix(1), npu_ir::DepthSpaceMode::DepthColumnRow},
           map_of({patterned(labeled("NCHW", {1, c, 128, 128}), t),
                   declared(labeled("NCHW", {1, c / 4, 256, 256}), t)}));
}
BENCHMARK(BM_DepthToSpace)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_PermuteChannel(benchmark::State& state) {
  const ElementType t = type_of_width(state.range(0));
  const std::uint64_t c = channels(state.range(0));
  const TensorShape shape = labeled("NCHW", {1, c, 256, 256});
  // The channel axis is described as two factors, 2 x 32 for i8 or 2 x 8 for f32, whose order is
  // swapped. Their product has to stay c, which holds because both channel counts are even.
  run_move(state, npu_ir::op::PermuteChannel{ix(0), ix(1), {2, c / 2}, {1, 0}},
           map_of({patterned(shape, t), declared(shape, t)}));
}
BENCHMARK(BM_PermuteChannel)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_Broadcast(benchmark::State& state) {
  const ElementType t = type_of_width(state.range(0));
  const std::uint64_t c = channels(state.range(0));
  // The input is a single plane, 64 KiB for i8 or 256 KiB for f32, repeated along the channel axis
  // 64 or 16 times. Far less is read than written, unlike in the memcpy.
  run_move(state, npu_ir::op::Broadcast{ix(0), ix(1)},
           map_of({patterned(unlabeled({1, 1, 256, 256}), t),
                   declared(unlabeled({1, c, 256, 256}), t)}));
}
BENCHMARK(BM_Broadcast)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// Builds a two-axis shape whose axes are known by the tags A and B. The gather's index tensor
// carries tag A alone, so each index stands for a whole run along B.
TensorShape tagged_of(std::uint64_t a, std::uint64_t b) {
  return npu_ir_common::TaggedShape({npu_ir_common::AxisTagSize::from_label_text("A", a),
                                     npu_ir_common::AxisTagSize::from_label_text("B", b)});
}

void BM_TensorDmaGather(benchmark::State& state) {
  // The rows of the input in reverse order.
  const ElementType t = type_of_width(state.range(0));
  const std::uint64_t rows = channels(state.range(0));
  std::vector<std::int32_t> reversed(rows);
  // With 64 rows, entry 0 is 63 and entry 63 is 0. Each row is used exactly once, so the output is
  // as large as the input, yet neighbouring output rows never follow each other upwards in the
  // input.
  for (std::uint64_t i = 0; i < rows; ++i) reversed[i] = static_cast<std::int32_t>(rows - 1 - i);
  const TensorShape shape = tagged_of(rows, 256 * 256);
  // The output keeps both axes at the input's sizes because as many rows are gathered as exist.
  // They go in the middle of the three strided shapes, and the outer two stay empty.
  const npu_ir_common::ProjectionShape out(
      npu_ir_common::StridedShape(),
      npu_ir_common::StridedShape::from_tagged_sizes(shape.as_tagged().value()->axes()),
      npu_ir_common::StridedShape(), 1);
  run_move(state, npu_ir::op::TensorDmaGather{ix(0), ix(1), ix(2)},
           map_of({patterned(shape, t),
                   tensor_of(npu_ir_common::TaggedShape(
                                 {npu_ir_common::AxisTagSize::from_label_text("A", rows)}),
                             ElementType::int32_unit_scale(), reversed),
                   declared(out, t)}));
}
BENCHMARK(BM_TensorDmaGather)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_ImageToColumn(benchmark::State& state) {
  // 2 x 2 windows at stride 2: the output holds every input element once.
  const ElementType t = type_of_width(state.range(0));
  // A quarter of the usual channels offsets the four times larger 512 x 512 plane: 16 x 512 x 512
  // bytes for i8, or 4 x 512 x 512 x 4 bytes for f32, are 4 MiB either way. Each axis has (512 -
  // 2) / 2 + 1 = 256 window positions.
  const std::uint64_t c = channels(state.range(0)) / 4;
  run_move(state,
           npu_ir::op::ImageToColumn{ix(0),
                                     ix(1),
                                     *labeled("NHWC", {1, 2, 2, c}).as_labeled().value(),
                                     npu_ir_common::Padding{},
                                     {2, 2},
                                     {1, 1}},
           map_of({patterned(labeled("NCHW", {1, c, 512, 512}), t),
                   declared(unlabeled({1, c, 2, 2, 256, 256}), t)}));
}
BENCHMARK(BM_ImageToColumn)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_ConcatenationTyped(benchmark::State& state) {
  // Two halves of the width; i8 inputs of another scale than the output's
  // are requantised, f32 ones interleave row by row.
  const bool i8 = state.range(0) == 1;
  const ElementType out_type = type_of_width(state.range(0));
  // An i8 input value of 13 means (13 - 3) x 0.5 = 5, which is stored as 5 under the output's zero
  // point 0 and scale 1. The bytes change, so the i8 case cannot be a plain copy.
  const ElementType in_type = i8 ? qi8(3, 0.5) : out_type;
  const std::uint64_t c = channels(state.range(0));
  // Axis 3 is the innermost one, so an output row of 256 elements takes 128 from each input: runs
  // of 128 bytes for i8 and 512 bytes for f32.
  run_move(state, npu_ir::op::Concatenation{{ix(0), ix(1)}, ix(2), npu_ir_common::AxisIndex(3)},
           map_of({patterned(labeled("NCHW", {1, c, 256, 128}), in_type),
                   patterned(labeled("NCHW", {1, c, 256, 128}), in_type, 2),
                   declared(labeled("NCHW", {1, c, 256, 256}), out_type)}));
}
BENCHMARK(BM_ConcatenationTyped)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// Doubles the last two axes and leaves the first two alone. With asymmetric coordinates and floor,
// output index i reads input i / 2 rounded down: 0 and 1 read 0, and 255 reads 127. The record is
// returned by value, so the linear benchmark can alter its own copy.
npu_ir::op::Resize nearest_double() {
  npu_ir::op::Resize r;
  r.input = ix(0);
  r.output = ix(1);
  r.scales = {1, 1, 2, 2};
  r.mode = npu_ir::ResizeMode::Nearest;
  r.coordinate_transformation_mode = npu_ir::CoordinateTransformationMode::Asymmetric;
  r.nearest_mode = npu_ir::NearestMode::Floor;
  return r;
}

void BM_ResizeNearestEntry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  run_move(state, nearest_double(),
           map_of({patterned(unlabeled({1, 16, 128, 128}), f32),
                   declared(unlabeled({1, 16, 256, 256}), f32)}));
}
BENCHMARK(BM_ResizeNearestEntry)->Unit(benchmark::kMicrosecond);

// Bilinear doubling (half-pixel centres) of the same f32 tensor: four
// weighted neighbours per output element.
void BM_ResizeLinearEntry(benchmark::State& state) {
  npu_ir::op::Resize r = nearest_double();
  r.mode = npu_ir::ResizeMode::Linear;
  // Output index i now maps to (i + 0.5) / 2 - 0.5, so index 1 falls at 0.25 and weighs inputs 0
  // and 1 by 0.75 and 0.25. Index 0 falls at -0.25, outside the input, which makes the border a
  // case of its own.
  r.coordinate_transformation_mode = npu_ir::CoordinateTransformationMode::HalfPixel;
  const ElementType f32 = ElementType::float32();
  run_move(state, r,
           map_of({patterned(unlabeled({1, 16, 128, 128}), f32),
                   declared(unlabeled({1, 16, 256, 256}), f32)}));
}
BENCHMARK(BM_ResizeLinearEntry)->Unit(benchmark::kMicrosecond);

void BM_ResizeNearestOnnxRuntime(benchmark::State& state) {
  using namespace onnxrt::testing;
  auto m = empty_model();
  auto* n = node(m, "Resize", {"x", "", "scales"}, {"y"});
  // These settings have to match nearest_double(), or the two sides would pick different source
  // elements and their times would not compare.
  for (const auto& [name, value] :
       {std::pair{"mode", "nearest"}, std::pair{"coordinate_transformation_mode", "asymmetric"},
        std::pair{"nearest_mode", "floor"}}) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::STRING);
    a->set_s(value);
  }
  auto* g = m.mutable_graph();
  // The scales are stored in the graph as an initializer, so the session knows them when it is
  // created and the run feeds x alone. There is one factor for each of the four axes, as in
  // nearest_double().
  auto* scales = g->add_initializer();
  scales->set_name("scales");
  scales->set_data_type(onnx::TensorProto::FLOAT);
  scales->add_dims(4);
  for (float s : {1.0f, 1.0f, 2.0f, 2.0f}) scales->add_float_data(s);
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {1, 16, 128, 128});
  declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {1, 16, 256, 256});
  auto session = one_thread_session(m);
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  std::vector<float> x(16 * 128 * 128);
  // The values cycle through 0 to 976, all exact in a float. The buffer's 262,144 elements must
  // equal the product of the dimensions in xd.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 977);
  const std::array<std::int64_t, 4> xd{1, 16, 128, 128};
  const std::array<const char*, 1> in_names{"x"};
  const std::array<const char*, 1> out_names{"y"};
  for (auto _ : state) {
    // The input wrapper and the empty output slot are made anew in every iteration, so their cost,
    // and that of releasing the last output, is part of the time.
    std::array<onnxrt::OrtValue, 1> in{*onnxrt::OrtValue::over(memory, std::span(x), xd)};
    std::array<onnxrt::OrtValue, 1> out;
    if (!session->run(in_names, in, out_names, out)) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(out);
  }
  // The output is 16 x 256 x 256 floats, exactly 4 MiB, so this rate can be set beside that of
  // BM_ResizeNearestEntry.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kOutputBytes));
}
BENCHMARK(BM_ResizeNearestOnnxRuntime)->Unit(benchmark::kMicrosecond);

}  // namespace
