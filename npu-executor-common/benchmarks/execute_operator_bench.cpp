// execute_operator on an ONNX Runtime operator (a 16-float Add) against the
// same work done with the binding directly: two values over caller memory,
// Run, the output copied out, everything released. The cached entry should
// cost at most 1.1x the direct calls on a session like its own (one thread);
// the uncached one builds the session on every run and is reported for
// scale.
// Then a built sub-model run by one and by four threads at once (as CPU
// tasks run on the blocking pool), with sessions whose operators run on the
// calling thread against sessions with ONNX Runtime's own pool per core.
// Last, a small convolution net (three 3 x 3 convolutions of 8 channels on
// 1 x 3 x 64 x 64, a 128 KiB output) run as a sub-model, its output written
// in place or (a dynamic batch) copied out, against the direct calls on a
// session like its own, whose output is released, not copied. And a
// 128 KiB output, copied out of ONNX Runtime's memory or written in place,
// with the copy alone at each 16-byte distance past its source.
// Last, a quantised encoder's projection (MatMulInteger and Cast, as the
// native placement cuts one out) as a sub-model against the direct calls:
// its call should cost what ONNX Runtime's run of the same graph costs.
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include <benchmark/benchmark.h>

#include "npu-executor-common/benchmarks/one_thread_session.h"
#include "npu-executor-common/src/onnxruntime/onnx_model.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
#include "npu-executor-common/tests/fixture.h"
#include "onnxrt/src/session.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;

// Arg: the session's intra-op threads (0: ONNX Runtime's pool, one thread
// per core; 1: the calling thread, as the operator's cached session runs).
void BM_DirectBindingCalls(benchmark::State& state) {
  const std::string model = onnxrt::testing::add_model(onnx::TensorProto::FLOAT, {16});
  auto options = onnxrt::OrtSessionOptions::create();
  if (!options.set_intra_op_threads(static_cast<int>(state.range(0)))) {
    state.SkipWithError("thread setting refused");
    return;
  }
  auto session = onnxrt::OrtSession::from_bytes(*onnxrt::OrtSharedEnv::create(2, ""),
                                                std::as_bytes(std::span(model)), options);
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  std::array<float, 16> x{}, y{};
  for (int i = 0; i < 16; ++i) x[i] = static_cast<float>(i), y[i] = 1.0f;
  const std::array<std::int64_t, 1> dims{16};
  const std::array<const char*, 2> in_names{"x", "y"};
  const std::array<const char*, 1> out_names{"z"};
  for (auto _ : state) {
    std::array<onnxrt::OrtValue, 2> in{*onnxrt::OrtValue::over(memory, std::span(x), dims),
                                       *onnxrt::OrtValue::over(memory, std::span(y), dims)};
    std::array<onnxrt::OrtValue, 1> out;
    if (!session->run(in_names, in, out_names, out)) state.SkipWithError("run failed");
    auto z = *out[0].tensor_data<float>();
    Buffer copy = Buffer::from_vec(std::vector<float>(z.begin(), z.end()));
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DirectBindingCalls)->ArgName("intra_op_threads")->Arg(0)->Arg(1);

void BM_ExecuteOperatorCached(benchmark::State& state) {
  const TensorMap tensors = add_map(16);
  const npu_ir::OperatorOption op = onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9));
  SubModelCache cache;
  const OperatorContext context{.sub_models = &cache};
  if (!execute_operator(op, tensors, context)) state.SkipWithError("first run failed");
  for (auto _ : state) {
    auto out = execute_operator(op, tensors, context);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ExecuteOperatorCached);

void BM_ExecuteOperatorUncached(benchmark::State& state) {
  const TensorMap tensors = add_map(16);
  const npu_ir::OperatorOption op = onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9));
  for (auto _ : state) {
    auto out = execute_operator(op, tensors, {});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ExecuteOperatorUncached);

// One Add model per (thread setting, size), shared by the benchmark's
// threads as a session's CPU tasks share its cached model.
const OnnxModel* add_model_with(int intra_op_threads, std::int64_t n) {
  static std::mutex mutex;
  static std::map<std::pair<int, std::int64_t>, std::shared_ptr<const OnnxModel>> models;
  std::lock_guard lock(mutex);
  auto& model = models[{intra_op_threads, n}];
  if (!model) {
    const std::string bytes = onnxrt::testing::add_model(onnx::TensorProto::FLOAT, {n});
    auto built = OnnxModel::build(std::as_bytes(std::span(bytes)), intra_op_threads);
    if (built) model = *built;
  }
  return model.get();
}

// Args: the sessions' intra-op threads (0: ONNX Runtime's choice, a pool of
// one thread per core; 1: the calling thread) and the Add's element count
// (16: too small for ONNX Runtime to split; 2^18: split over its pool).
void BM_SubModelRun(benchmark::State& state) {
  const std::int64_t n = state.range(1);
  const OnnxModel* model = add_model_with(static_cast<int>(state.range(0)), n);
  if (model == nullptr) {
    state.SkipWithError("build failed");
    return;
  }
  const TensorMap tensors = add_map(n);
  const std::array<const npu_ir_common::Tensor*, 2> inputs{&tensors[ix(1)], &tensors[ix(2)]};
  // Keeps the output until the next run, as a receiver would.
  struct Kept final : OnnxOutputSink {
    Buffer last;
    bool wants_sizes(std::size_t) override { return false; }
    npu_utils::Result<void> output(std::size_t, Buffer bytes,
                                   std::span<const std::uint64_t>) override {
      last = std::move(bytes);
      return {};
    }
  } kept;
  for (auto _ : state) {
    auto out = model->run(inputs, kept);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SubModelRun)
    ->ArgNames({"intra_op_threads", "n"})
    ->ArgsProduct({{0, 1}, {16, 1 << 18}})
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

// The convolution net, weights of a fixed seed; its output "y" is declared
// [1, 8, 64, 64], or [n, 8, 64, 64] with the input's batch dynamic (then
// the run's output is copied out of ONNX Runtime's memory).
std::string conv_net_model(bool dynamic = false) {
  auto m = onnxrt::testing::empty_model();
  auto* g = m.mutable_graph();
  std::mt19937 rng(0);
  std::normal_distribution<float> normal(0.0f, 0.3f);
  const char* in = "x";
  const std::array<std::array<const char*, 5>, 3> layers{
      {{"w1", "b1", "c1", "r1", "3"}, {"w2", "b2", "c2", "r2", "8"}, {"w3", "b3", "c3", "y", "8"}}};
  for (const auto& [w, b, c, r, cin_text] : layers) {
    const int cin = std::atoi(cin_text);
    auto* wt = g->add_initializer();
    wt->set_name(w);
    wt->set_data_type(onnx::TensorProto::FLOAT);
    for (int d : {8, cin, 3, 3}) wt->add_dims(d);
    for (int i = 0; i < 8 * cin * 9; ++i) wt->add_float_data(normal(rng));
    auto* bt = g->add_initializer();
    bt->set_name(b);
    bt->set_data_type(onnx::TensorProto::FLOAT);
    bt->add_dims(8);
    for (int i = 0; i < 8; ++i) bt->add_float_data(normal(rng));
    auto* conv = onnxrt::testing::node(m, "Conv", {in, w, b}, {c});
    for (const char* name : {"kernel_shape", "pads"}) {
      auto* a = conv->add_attribute();
      a->set_name(name);
      a->set_type(onnx::AttributeProto::INTS);
      for (int i = 0; i < (name[0] == 'k' ? 2 : 4); ++i) a->add_ints(name[0] == 'k' ? 3 : 1);
    }
    onnxrt::testing::node(m, "Relu", {c}, {r});
    in = r;
  }
  const onnxrt::testing::Dim batch = dynamic ? onnxrt::testing::Dim("n") : onnxrt::testing::Dim(1);
  onnxrt::testing::declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {batch, 3, 64, 64});
  onnxrt::testing::declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {batch, 8, 64, 64});
  return m.SerializeAsString();
}

std::vector<float> conv_net_input() {
  std::mt19937 rng(1);
  std::normal_distribution<float> normal;
  std::vector<float> x(3 * 64 * 64);
  for (float& v : x) v = normal(rng);
  return x;
}

void BM_ConvNetDirect(benchmark::State& state) {
  const std::string model = conv_net_model();
  auto options = onnxrt::OrtSessionOptions::create();
  if (!options.set_intra_op_threads(1)) return state.SkipWithError("thread setting refused");
  auto session = onnxrt::OrtSession::from_bytes(*onnxrt::OrtSharedEnv::create(2, ""),
                                                std::as_bytes(std::span(model)), options);
  if (!session) return state.SkipWithError("build failed");
  std::vector<float> x = conv_net_input();
  npu_executor::benchmarks::time_x_to_y(state, *session, x,
                                        std::array<std::int64_t, 4>{1, 3, 64, 64});
}
BENCHMARK(BM_ConvNetDirect);

// Runs `model` once an iteration, each output released before the next run,
// as a receiver passes it on.
void runs_dropping_outputs(benchmark::State& state, const OnnxModel& model,
                           std::span<const npu_ir_common::Tensor* const> inputs) {
  struct Dropped final : OnnxOutputSink {
    bool wants_sizes(std::size_t) override { return false; }
    npu_utils::Result<void> output(std::size_t, Buffer bytes,
                                   std::span<const std::uint64_t>) override {
      benchmark::DoNotOptimize(bytes);
      return {};
    }
  } dropped;
  for (auto _ : state) {
    auto out = model.run(inputs, dropped);
    benchmark::DoNotOptimize(out);
  }
}

// Arg: the batch declared dynamic (1) or not (0).
void BM_ConvNetSubModel(benchmark::State& state) {
  const std::string bytes = conv_net_model(state.range(0) != 0);
  auto model = OnnxModel::build(std::as_bytes(std::span(bytes)));
  if (!model) return state.SkipWithError("build failed");
  TensorMap tensors;
  tensors.insert(ix(1), tensor_of<float>({1, 3, 64, 64}, conv_net_input()));
  const std::array<const npu_ir_common::Tensor*, 1> inputs{&tensors[ix(1)]};
  runs_dropping_outputs(state, **model, inputs);
}
BENCHMARK(BM_ConvNetSubModel)->ArgName("dynamic")->Arg(0)->Arg(1);

// Why large copied outputs get page-aligned storage: 128 KiB copied from a
// page's start into storage `offset` bytes past another's, so the
// destination lies `offset` bytes past the source modulo 4 KiB. The C
// library's copy is slow where that distance is 1 to 31 bytes, whatever
// either's alignment; a page-aligned destination never meets it from ONNX
// Runtime's 64-byte aligned memory, and exact storage is placed after its
// source (see the buffer layer's exact copy benchmark).
void BM_OutputCopyAtOffset(benchmark::State& state) {
  constexpr std::size_t kBytes = std::size_t{128} << 10;
  const auto offset = static_cast<std::size_t>(state.range(0));
  Buffer source = *Buffer::alloc(kBytes);
  Buffer target = *Buffer::alloc_for_overwrite(kBytes + 64);
  std::byte* at = target.as_mut_slice().data() + offset;
  for (auto _ : state) {
    std::memcpy(at, source.data(), kBytes);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OutputCopyAtOffset)->ArgName("offset")->Arg(0)->Arg(16)->Arg(32)->Arg(48);

// A 128 KiB Neg of dynamic size, its output copied out of ONNX Runtime's
// memory on every run, against the same model of static size, written in
// place (Arg: dynamic 1 or 0).
void BM_LargeNegOutput(benchmark::State& state) {
  constexpr std::uint64_t kFloats = 32768;
  const bool dynamic = state.range(0) != 0;
  auto m = onnxrt::testing::empty_model();
  const onnxrt::testing::Dim dim =
      dynamic ? onnxrt::testing::Dim("n") : onnxrt::testing::Dim(std::int64_t{kFloats});
  onnxrt::testing::declare(m.mutable_graph()->add_input(), "x", onnx::TensorProto::FLOAT, {dim});
  onnxrt::testing::declare(m.mutable_graph()->add_output(), "y", onnx::TensorProto::FLOAT, {dim});
  onnxrt::testing::node(m, "Neg", {"x"}, {"y"});
  const std::string bytes = m.SerializeAsString();
  auto model = OnnxModel::build(std::as_bytes(std::span(bytes)));
  if (!model) return state.SkipWithError("build failed");
  TensorMap tensors;
  tensors.insert(ix(1), tensor_of<float>({kFloats}, std::vector<float>(kFloats, 1.5f)));
  const std::array<const npu_ir_common::Tensor*, 1> inputs{&tensors[ix(1)]};
  runs_dropping_outputs(state, **model, inputs);
}
BENCHMARK(BM_LargeNegOutput)->ArgName("dynamic")->Arg(0)->Arg(1);

// A dynamically quantised projection as the native placement cuts one out
// of an 8-bit encoder: MatMulInteger of the quantised rows (uint8, their
// zero point fed) by 384 x `n` int8 weights (an initialiser, so ONNX
// Runtime packs them once), then the Cast of the int32 sums to float.
std::string projection_model(std::int64_t rows, std::int64_t n) {
  auto m = onnxrt::testing::empty_model();
  auto* g = m.mutable_graph();
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> code(-127, 127);
  auto* w = g->add_initializer();
  w->set_name("w");
  w->set_data_type(onnx::TensorProto::INT8);
  w->add_dims(384);
  w->add_dims(n);
  std::string weights(static_cast<std::size_t>(384 * n), '\0');
  for (char& c : weights) c = static_cast<char>(code(rng));
  w->set_raw_data(weights);
  auto* wz = g->add_initializer();
  wz->set_name("wz");
  wz->set_data_type(onnx::TensorProto::INT8);
  wz->set_raw_data(std::string(1, '\0'));
  onnxrt::testing::node(m, "MatMulInteger", {"x", "w", "xz", "wz"}, {"s"});
  auto* cast = onnxrt::testing::node(m, "Cast", {"s"}, {"y"});
  auto* to = cast->add_attribute();
  to->set_name("to");
  to->set_type(onnx::AttributeProto::INT);
  to->set_i(onnx::TensorProto::FLOAT);
  onnxrt::testing::declare(g->add_input(), "x", onnx::TensorProto::UINT8, {1, rows, 384});
  onnxrt::testing::declare(g->add_input(), "xz", onnx::TensorProto::UINT8, {});
  onnxrt::testing::declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {1, rows, n});
  return m.SerializeAsString();
}

std::vector<std::uint8_t> projection_input(std::int64_t rows) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> code(0, 255);
  std::vector<std::uint8_t> x(static_cast<std::size_t>(rows * 384));
  for (auto& v : x) v = static_cast<std::uint8_t>(code(rng));
  return x;
}

// Args: rows (16 or 128 tokens) and the projection's width (384: attention,
// 1536: the feed-forward layer). The direct calls: values over the inputs,
// Run with ONNX Runtime's own output memory, released.
void BM_ProjectionDirect(benchmark::State& state) {
  const std::int64_t rows = state.range(0), n = state.range(1);
  const std::string bytes = projection_model(rows, n);
  auto options = onnxrt::OrtSessionOptions::create();
  if (!options.set_intra_op_threads(1)) return state.SkipWithError("thread setting refused");
  auto session = onnxrt::OrtSession::from_bytes(*onnxrt::OrtSharedEnv::create(2, ""),
                                                std::as_bytes(std::span(bytes)), options);
  if (!session) return state.SkipWithError("build failed");
  std::vector<std::uint8_t> x = projection_input(rows);
  std::array<std::uint8_t, 1> xz{128};
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  const std::array<std::int64_t, 3> dims{1, rows, 384};
  const std::array<const char*, 2> in_names{"x", "xz"};
  const std::array<const char*, 1> out_names{"y"};
  for (auto _ : state) {
    std::array<onnxrt::OrtValue, 2> in{*onnxrt::OrtValue::over(memory, std::span(x), dims),
                                       *onnxrt::OrtValue::over(memory, std::span(xz), {})};
    std::array<onnxrt::OrtValue, 1> out;
    if (!session->run(in_names, in, out_names, out)) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(out);
  }
}

// The same model as a sub-model of the calculator, its output written in
// place and released before the next run.
void BM_ProjectionSubModel(benchmark::State& state) {
  const std::int64_t rows = state.range(0), n = state.range(1);
  const std::string bytes = projection_model(rows, n);
  auto model = OnnxModel::build(std::as_bytes(std::span(bytes)));
  if (!model) return state.SkipWithError("build failed");
  TensorMap tensors;
  tensors.insert(ix(1), tensor_of<std::uint8_t>({1, static_cast<std::uint64_t>(rows), 384},
                                                projection_input(rows)));
  tensors.insert(ix(2), tensor_of<std::uint8_t>({}, {128}));
  const std::array<const npu_ir_common::Tensor*, 2> inputs{&tensors[ix(1)], &tensors[ix(2)]};
  runs_dropping_outputs(state, **model, inputs);
}

#define PROJECTION_SIZES ArgNames({"rows", "n"})->ArgsProduct({{16, 128}, {384, 1536}})
BENCHMARK(BM_ProjectionDirect)->PROJECTION_SIZES;
BENCHMARK(BM_ProjectionSubModel)->PROJECTION_SIZES;
#undef PROJECTION_SIZES

}  // namespace
