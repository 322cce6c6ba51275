// Depthwise Conv nodes of image networks (3 x 3 over 96 channels of 112 x
// 112, 5 x 5 over 240 of 28 x 28, a strided 3 x 3 over 144 of 56 x 56)
// through execute_operator on channel-first tensors, f32 and i8, on the
// pool's one thread and on four, against ONNX Runtime's Conv and
// QLinearConv on one thread over the same values (the weights model
// constants). Wall time and the process's CPU time a run.
#include <array>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-executor-common/benchmarks/one_thread_session.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace depthwise_bench {

using namespace npu_executor;
using namespace npu_executor::testing;

// Describes a square case: hw serves as both height and width, and k as both sides of the kernel.
// The tensors, the operator record, the model and the MAC count all take their sizes from here,
// which keeps the two sides on the same convolution.
struct Shape {
  std::uint64_t c, hw, k, stride;
  // Half the kernel on each side, 1 for k = 3 and 2 for k = 5, keeps the size at stride 1 when k
  // is odd. An even k would enlarge the output by one.
  std::uint64_t pad() const { return k / 2; }
  // The division rounds down, dropping a last step that does not fit: (56 + 2 - 3) / 2 + 1 = 27 +
  // 1 = 28. At stride 1, (28 + 4 - 5) / 1 + 1 = 28. The arithmetic is unsigned, so hw must not be
  // zero.
  std::uint64_t out() const { return (hw + 2 * pad() - k) / stride + 1; }
};

// The position in this array is the benchmarks' first argument. Both registration helpers loop
// over its size, so a new entry is run without further changes, while reordering renumbers the
// results.
constexpr std::array<Shape, 3> kShapes = {{
    {96, 112, 3, 1},  // an early 3 x 3 of a mobile network
    {240, 28, 5, 1},  // a 5 x 5 of a middle stage
    {144, 56, 3, 2},  // a strided 3 x 3 between stages
}};

// A product of input and filter steps is worth 0.05 x 0.02 = 0.001, a hundredth of an output step.
// An accumulated sum of 1000 thus becomes 10, and 13 once the output zero point is added.
constexpr double kInputScale = 0.05, kFilterScale = 0.02, kOutputScale = 0.1;
constexpr std::int32_t kInputZero = -5, kOutputZero = 3;

template <typename T>
std::vector<T> values(std::size_t n, unsigned seed, double lo, double hi) {
  // A fixed seed gives the same values in every run, so the operator and ONNX Runtime see
  // identical data.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<T> v(n);
  // For integer types the cast cuts towards zero, so -127.4 becomes -127, and the upper bound
  // itself is practically never produced. The bounds must fit T, because converting a value out of
  // range is undefined.
  for (auto& x : v) x = static_cast<T>(d(rng));
  return v;
}

struct Case {
  // Has to stay the first member: members are initialised in declaration order, and the
  // initialisers of all the vectors read their sizes from s.
  Shape s;
  std::vector<float> x, w, b;
  std::vector<std::int8_t> qx, qw;
  std::vector<std::int32_t> qb;
  // Each tensor has its own seed, so none repeats another's sequence. The weights hold k x k
  // values per channel, not per pair of channels: 96 x 9 = 864 for the first shape. The i8 weights
  // start at -127, which keeps their range symmetric around their zero point 0.
  explicit Case(const Shape& shape)
      : s(shape),
        x(values<float>(s.c * s.hw * s.hw, 1, -1, 1)),
        w(values<float>(s.c * s.k * s.k, 2, -1, 1)),
        b(values<float>(s.c, 3, -1, 1)),
        qx(values<std::int8_t>(s.c * s.hw * s.hw, 4, -128, 127)),
        qw(values<std::int8_t>(s.c * s.k * s.k, 5, -127, 127)),
        qb(values<std::int32_t>(s.c, 6, -2000, 2000)) {}
};

npu_ir::OperatorOption record(const Shape& s) {
  npu_ir::op::Conv conv;
  // The four indices must follow the order in which the callers list their tensors in map_of:
  // input, filter, bias, output.
  conv.input = ix(0);
  conv.filter = ix(1);
  conv.bias = ix(2);
  conv.output = ix(3);
  conv.general_padding = {{s.pad(), s.pad()}, {s.pad(), s.pad()}};
  conv.general_stride = {s.stride, s.stride};
  conv.general_dilation = {1, 1};
  // As many groups as channels is what makes the convolution depthwise: each filter sees one
  // channel, hence the 1 in the filter's second axis.
  conv.groups = s.c;
  return conv;
}

void set_counters(benchmark::State& state, const Shape& s) {
  // The channel count enters once, where a full convolution would have it twice. The first shape
  // comes to 112 x 112 x 96 x 9 = 10,838,016 a run. The library multiplies this by the iterations
  // and divides by the time.
  const double macs = double(s.out() * s.out()) * double(s.c) * double(s.k * s.k);
  state.counters["MAC/s"] = benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
}

void time_entry(benchmark::State& state, const TensorMap& tensors, const Shape& s) {
  const npu_ir::OperatorOption op = record(s);
  // The thread setting is made once around the whole loop, so its cost is not part of the timed
  // iterations.
  npu_utils::with_parallel_threads(static_cast<int>(state.range(1)), [&] {
    for (auto _ : state) {
      auto out = execute_operator(op, tensors, {});
      // This return leaves only the lambda. After a failure, control still comes back to
      // set_counters below, with the run already marked as skipped.
      if (!out) return state.SkipWithError(out.error().to_string().c_str());
      benchmark::DoNotOptimize(out);
    }
  });
  set_counters(state, s);
}

void BM_DepthwiseF32Entry(benchmark::State& state) {
  const Case k(kShapes[state.range(0)]);
  const Shape& s = k.s;
  const ElementType f32 = ElementType::float32();
  time_entry(state,
             map_of({tensor_of(unlabeled({1, s.c, s.hw, s.hw}), f32, k.x),
                     tensor_of(unlabeled({s.c, 1, s.k, s.k}), f32, k.w),
                     tensor_of(unlabeled({s.c}), f32, k.b),
                     declared(unlabeled({1, s.c, s.out(), s.out()}), f32)}),
             s);
}

void BM_DepthwiseI8Entry(benchmark::State& state) {
  const Case k(kShapes[state.range(0)]);
  const Shape& s = k.s;
  time_entry(
      state,
      map_of({tensor_of(unlabeled({1, s.c, s.hw, s.hw}), qi8(kInputZero, kInputScale), k.qx),
              tensor_of(unlabeled({s.c, 1, s.k, s.k}), qi8(0, kFilterScale), k.qw),
              tensor_of(unlabeled({s.c}), qi32(kInputScale * kFilterScale), k.qb),
              declared(unlabeled({1, s.c, s.out(), s.out()}), qi8(kOutputZero, kOutputScale))}),
      s);
}

// The node as a model holds it: x an input, the rest constants.
onnx::ModelProto depthwise_model(const Case& k, bool quantised) {
  const Shape& s = k.s;
  const auto i = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  auto m = onnxrt::testing::empty_model();
  // ONNX operators take their inputs by position, so these names must keep this order; the bias is
  // optional and comes last. Each name apart from x needs a constant of the same name below.
  auto* n = quantised ? onnxrt::testing::node(m, "QLinearConv",
                                              {"x", "x_scale", "x_zero", "w", "w_scale", "w_zero",
                                               "y_scale", "y_zero", "b"},
                                              {"y"})
                      : onnxrt::testing::node(m, "Conv", {"x", "w", "b"}, {"y"});
  const auto ints = [&](const char* name, std::initializer_list<std::int64_t> list) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (const std::int64_t v : list) a->add_ints(v);
  };
  ints("kernel_shape", {i(s.k), i(s.k)});
  ints("strides", {i(s.stride), i(s.stride)});
  // ONNX lists the begin padding of every axis before the end padding. All four are equal here, so
  // the order would matter only for uneven padding.
  ints("pads", {i(s.pad()), i(s.pad()), i(s.pad()), i(s.pad())});
  auto* group = n->add_attribute();
  group->set_name("group");
  group->set_type(onnx::AttributeProto::INT);
  group->set_i(i(s.c));
  auto* g = m.mutable_graph();
  const auto constant = [&](const char* name, int type, std::initializer_list<std::int64_t> dims,
                            const void* data, std::size_t bytes) {
    auto* t = g->add_initializer();
    t->set_name(name);
    t->set_data_type(type);
    for (const std::int64_t d : dims) t->add_dims(d);
    // The byte count must equal the product of the dimensions times the element size: 96 x 1 x 3 x
    // 3 floats are 3456 bytes. An empty dimension list makes a scalar of one element. The bytes
    // are copied into the model, so the local arrays below may go out of scope.
    t->set_raw_data(data, bytes);
  };
  // Type of x, y, the weights and the zero points. The bias shares it only in the float model; the
  // quantised one needs INT32.
  const int elem = quantised ? onnx::TensorProto::INT8 : onnx::TensorProto::FLOAT;
  if (quantised) {
    const float scales[] = {static_cast<float>(kInputScale), static_cast<float>(kFilterScale),
                            static_cast<float>(kOutputScale)};
    const std::int8_t zeros[] = {static_cast<std::int8_t>(kInputZero), 0,
                                 static_cast<std::int8_t>(kOutputZero)};
    constant("x_scale", onnx::TensorProto::FLOAT, {}, &scales[0], 4);
    constant("x_zero", elem, {}, &zeros[0], 1);
    constant("w_scale", onnx::TensorProto::FLOAT, {}, &scales[1], 4);
    constant("w_zero", elem, {}, &zeros[1], 1);
    constant("y_scale", onnx::TensorProto::FLOAT, {}, &scales[2], 4);
    constant("y_zero", elem, {}, &zeros[2], 1);
    constant("w", elem, {i(s.c), 1, i(s.k), i(s.k)}, k.qw.data(), k.qw.size());
    constant("b", onnx::TensorProto::INT32, {i(s.c)}, k.qb.data(), k.qb.size() * 4);
  } else {
    constant("w", elem, {i(s.c), 1, i(s.k), i(s.k)}, k.w.data(), k.w.size() * 4);
    constant("b", elem, {i(s.c)}, k.b.data(), k.b.size() * 4);
  }
  // Only x is declared as a graph input. The constants are initializers alone, so the session may
  // prepare the weights when it is created, outside the timed loop.
  onnxrt::testing::declare(g->add_input(), "x", elem, {1, i(s.c), i(s.hw), i(s.hw)});
  onnxrt::testing::declare(g->add_output(), "y", elem, {1, i(s.c), i(s.out()), i(s.out())});
  return m;
}

void BM_DepthwiseF32Ort(benchmark::State& state) {
  // Not const, so the span over k.x below is one of mutable floats. The case must also outlive the
  // timed loop, which reads the input from it.
  Case k(kShapes[state.range(0)]);
  const Shape& s = k.s;
  auto session = npu_executor::benchmarks::one_thread_session(depthwise_model(k, false));
  if (!session) return state.SkipWithError("no session");
  const auto i = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  const std::array<std::int64_t, 4> dims{1, i(s.c), i(s.hw), i(s.hw)};
  npu_executor::benchmarks::time_x_to_y(state, *session, std::span(k.x), dims);
  set_counters(state, s);
}

void BM_DepthwiseI8OrtQLinearConv(benchmark::State& state) {
  Case k(kShapes[state.range(0)]);
  const Shape& s = k.s;
  auto session = npu_executor::benchmarks::one_thread_session(depthwise_model(k, true));
  if (!session) return state.SkipWithError("no session");
  const auto i = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  const std::array<std::int64_t, 4> dims{1, i(s.c), i(s.hw), i(s.hw)};
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  const std::array<const char*, 1> in_names{"x"};
  const std::array<const char*, 1> out_names{"y"};
  for (auto _ : state) {
    // The element type follows from the span, here int8, and has to agree with the INT8 declared
    // for x in the model.
    std::array<onnxrt::OrtValue, 1> in{*onnxrt::OrtValue::over(memory, std::span(k.qx), dims)};
    std::array<onnxrt::OrtValue, 1> out;
    // Unlike in time_entry, this return leaves the benchmark itself, so a failed run gets no MAC
    // counter.
    if (!session->run(in_names, in, out_names, out)) return state.SkipWithError("run failed");
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, s);
}

// Registers every shape with one thread and with four, as {shape, threads}: six runs from {0, 1}
// to {2, 4}. time_entry reads the second number as its thread count.
void shapes_and_threads(benchmark::internal::Benchmark* b) {
  for (std::int64_t s = 0; s < static_cast<std::int64_t>(kShapes.size()); ++s)
    for (const std::int64_t threads : {1, 4}) b->Args({s, threads});
}

// The ONNX Runtime benchmarks read only the shape, as their session has one thread anyway. The 1
// appears in the run's name, which lines it up with the entry's one-thread run.
void shapes(benchmark::internal::Benchmark* b) {
  for (std::int64_t s = 0; s < static_cast<std::int64_t>(kShapes.size()); ++s) b->Args({s, 1});
}

// Process CPU time adds up the work of all threads, so it can exceed the wall time. With real time
// in use, the MAC rate is taken over wall time, so four threads show their gain instead of being
// charged for their sum.
BENCHMARK(BM_DepthwiseF32Entry)
    ->Apply(shapes_and_threads)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DepthwiseF32Ort)
    ->Apply(shapes)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DepthwiseI8Entry)
    ->Apply(shapes_and_threads)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DepthwiseI8OrtQLinearConv)
    ->Apply(shapes)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace depthwise_bench
