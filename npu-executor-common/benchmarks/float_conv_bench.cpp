// Float Conv2d on the convolutions of an image network (resnet18's stem, its
// 3 x 3 layers of 64 to 512 channels, its strided 1 x 1 and a wide 1 x 1)
// through execute_operator on channel-first tensors, as a model's node
// reaches the calculator, and its kernel alone on channel-last arrays,
// against ONNX Runtime's Conv on one thread over the same values (the
// weights a model constant). Wall time and the process's CPU time a run.
#include <array>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-alu/src/alu/float_convolution.h"
#include "npu-executor-common/benchmarks/one_thread_session.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace float_conv_bench {

using namespace npu_executor;
using namespace npu_executor::testing;
namespace nd = npu_utils::nd;

// One convolution with a square input of side `hw`, a square kernel of side `k`, and the same
// stride and zero padding along both axes.
struct Shape {
  std::uint64_t c, hw, oc, k, stride, pad;
  // The division rounds down: the stem gives (224 + 6 - 7) / 2 + 1 = 111 + 1 = 112. The arithmetic
  // is unsigned, so `hw + 2 * pad` must be at least `k` or the subtraction wraps.
  std::uint64_t out() const { return (hw + 2 * pad - k) / stride + 1; }
};

// A row's position is the benchmarks' first argument. Keep the count equal to the rows: a missing
// row would be zero-filled, and its stride of 0 would divide by zero in `out()`.
constexpr std::array<Shape, 7> kShapes = {{
    {3, 224, 64, 7, 2, 3},    // the stem
    {64, 56, 64, 3, 1, 1},    // layer 1
    {128, 28, 128, 3, 1, 1},  // layer 2
    {256, 14, 256, 3, 1, 1},  // layer 3
    {512, 7, 512, 3, 1, 1},   // layer 4
    {64, 56, 128, 1, 2, 0},   // a strided 1 x 1 shortcut
    {256, 14, 1024, 1, 1, 0}  // a wide 1 x 1
}};

// The same seed and count give the same values on every call, which is how the three benchmarks
// come to convolve identical data.
std::vector<float> floats(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Values in channel-first order: `x` as c, hw, hw and `w` as oc, c, k, k. `s` must stay the first
// member, since the initialisers of the others read it.
struct Case {
  Shape s;
  std::vector<float> x, w, b;
  explicit Case(const Shape& shape)
      : s(shape),
        x(floats(s.c * s.hw * s.hw, 1)),
        w(floats(s.oc * s.c * s.k * s.k, 2)),
        b(floats(s.oc, 3)) {}
};

// Each output element takes c * k * k multiply-adds; the bias is not counted. Layer 1 gives 56 *
// 56 * 64 outputs times 64 * 9, about 115.6 million a run, which the counter flag scales by the
// iterations and divides by the time.
void set_counters(benchmark::State& state, const Shape& s) {
  const double macs = double(s.out() * s.out()) * double(s.oc) * double(s.c * s.k * s.k);
  state.counters["MAC/s"] = benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FloatConvEntry(benchmark::State& state) {
  const Case k(kShapes[state.range(0)]);
  const Shape& s = k.s;
  const ElementType f32 = ElementType::float32();
  // The record below refers to these by index, 0 to 3 in this order. The output entry carries a
  // shape and type but no values.
  const TensorMap tensors = map_of({tensor_of(labeled("NCHW", {1, s.c, s.hw, s.hw}), f32, k.x),
                                    tensor_of(labeled("NCHW", {s.oc, s.c, s.k, s.k}), f32, k.w),
                                    tensor_of(unlabeled({s.oc}), f32, k.b),
                                    declared(labeled("NCHW", {1, s.oc, s.out(), s.out()}), f32)});
  npu_ir::op::Conv2d record;
  record.input = ix(0);
  record.filter = ix(1);
  record.bias = ix(2);
  record.output = ix(3);
  record.padding = npu_ir_common::Padding::uniform(s.pad);
  record.stride = {s.stride, s.stride};
  record.dilation = {1, 1};
  record.groups = 1;
  const npu_ir::OperatorOption op = record;
  npu_utils::with_parallel_threads(static_cast<int>(state.range(1)), [&] {
    for (auto _ : state) {
      auto out = execute_operator(op, tensors, {});
      // This return leaves only the lambda, so `set_counters` still runs after a failure.
      if (!out) return state.SkipWithError(out.error().to_string().c_str());
      benchmark::DoNotOptimize(out);
    }
  });
  set_counters(state, s);
}

// The kernel on a channel-last input already padded and a channel-last
// filter: the entry's time beyond it is its layout work.
void BM_FloatConvKernel(benchmark::State& state) {
  const Case k(kShapes[state.range(0)]);
  const Shape& s = k.s;
  // The kernel call takes no padding argument, so the zero border is part of the input: 224 + 6 =
  // 230 a side for the stem.
  const std::size_t side = s.hw + 2 * s.pad;
  auto input = nd::Array<float>::zeros({1, side, side, s.c});
  // Moves the channel index from outermost to innermost and shifts each pixel past the border. In
  // layer 1, channel 2 of pixel (0, 0) goes from 2 * 56 * 56 = 6272 to (58 + 1) * 64 + 2 = 3778.
  for (std::size_t c = 0; c < s.c; ++c)
    for (std::size_t y = 0; y < s.hw; ++y)
      for (std::size_t x = 0; x < s.hw; ++x)
        input.data()[((y + s.pad) * side + x + s.pad) * s.c + c] = k.x[(c * s.hw + y) * s.hw + x];
  auto filter = nd::Array<float>::zeros({s.oc, s.k, s.k, s.c});
  // `t` walks the k * k positions as one run because both layouts keep them in row order; only the
  // channel moves inwards.
  for (std::size_t o = 0; o < s.oc; ++o)
    for (std::size_t c = 0; c < s.c; ++c)
      for (std::size_t t = 0; t < s.k * s.k; ++t)
        filter.data()[(o * s.k * s.k + t) * s.c + c] = k.w[(o * s.c + c) * s.k * s.k + t];
  const auto bias = nd::Array<float>::from_vec({s.oc}, k.b).value();
  npu_utils::with_parallel_threads(static_cast<int>(state.range(1)), [&] {
    for (auto _ : state) {
      auto out = npu_alu::alu::conv2d<float>(input.view(), filter.view(), bias.view(), s.stride,
                                             s.stride, 1, 1);
      benchmark::DoNotOptimize(out);
    }
  });
  set_counters(state, s);
}

// Reads only the first argument: the session has one thread whatever the second says.
void BM_FloatConvOrt(benchmark::State& state) {
  Case k(kShapes[state.range(0)]);
  const Shape& s = k.s;
  const auto i = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  auto m = onnxrt::testing::empty_model();
  auto* n = onnxrt::testing::node(m, "Conv", {"x", "w", "b"}, {"y"});
  const auto ints = [&](const char* name, std::initializer_list<std::int64_t> values) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (const std::int64_t v : values) a->add_ints(v);
  };
  ints("kernel_shape", {i(s.k), i(s.k)});
  ints("strides", {i(s.stride), i(s.stride)});
  ints("pads", {i(s.pad), i(s.pad), i(s.pad), i(s.pad)});
  // Neither tensor is declared as a graph input, so both are constants that ONNX Runtime can
  // prepare while building the session, outside the timed runs.
  const auto constant = [&](const char* name, std::initializer_list<std::int64_t> dims,
                            const std::vector<float>& values) {
    auto* t = m.mutable_graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (const std::int64_t d : dims) t->add_dims(d);
    t->set_raw_data(values.data(), values.size() * sizeof(float));
  };
  constant("w", {i(s.oc), i(s.c), i(s.k), i(s.k)}, k.w);
  constant("b", {i(s.oc)}, k.b);
  const std::array<std::int64_t, 4> dims{1, i(s.c), i(s.hw), i(s.hw)};
  onnxrt::testing::declare(m.mutable_graph()->add_input(), "x", onnx::TensorProto::FLOAT,
                           {1, i(s.c), i(s.hw), i(s.hw)});
  onnxrt::testing::declare(m.mutable_graph()->add_output(), "y", onnx::TensorProto::FLOAT,
                           {1, i(s.oc), i(s.out()), i(s.out())});
  auto session = npu_executor::benchmarks::one_thread_session(m);
  if (!session) return state.SkipWithError("no session");
  npu_executor::benchmarks::time_x_to_y(state, *session, std::span(k.x), dims);
  set_counters(state, s);
}

// The second argument is the thread count of the entry and the kernel; 1 matches the ONNX Runtime
// session.
void shapes(benchmark::internal::Benchmark* b) {
  for (std::int64_t s = 0; s < static_cast<std::int64_t>(kShapes.size()); ++s) b->Args({s, 1});
}

// CPU time covers all the process's threads, while wall time sets the iteration count and the
// MAC/s rate.
BENCHMARK(BM_FloatConvEntry)
    ->Apply(shapes)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloatConvKernel)
    ->Apply(shapes)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloatConvOrt)
    ->Apply(shapes)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace float_conv_bench
