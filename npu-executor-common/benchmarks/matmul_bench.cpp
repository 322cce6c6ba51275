// The matrix products through execute_operator against ONNX Runtime, both
// on 1 and on 4 threads (the second argument), on the same values: f32 MatMul 256 x 768 x 768 (a
// power-of-two first size: the convolution route) and 384 x 768 x 768 (the batched route) against
// MatMul, Gemm with a bias on both against Gemm (goals: within 3x), u8 MatMul against QLinearMatMul
// (goal: within 2x). The weights are model constants for ONNX Runtime, as in a compiled model.
// LowLevelTuContraction: Int8 as a 3 x 3 convolution 64 -> 64 on 56 x 56
// against a naive i32 loop over the same operands (goal: within 3x), bf16
// 512 x 512 x 512 against a plain f32 loop (goal: within 20x).
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-executor-common/benchmarks/one_thread_session.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/src/operator/calculate/matmul/matmul_arms.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/tu_ops/tu_contraction.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

// Named: the benchmarks compile together, and names such as run_entry
// repeat between files.
namespace matmul_bench {

using namespace npu_executor;
using namespace npu_executor::testing;

// Inner size and output width of the fixed-size products. The entry and ONNX Runtime sides both
// read them, as does product_flops, so changing one here keeps shapes, weights and FLOP counts in
// step.
constexpr std::int64_t kDepth = 768, kWidth = 768;

// A fixed seed gives the same values on every call, which is how both sides of a comparison get
// equal operands without sharing a buffer. By convention here seed 1 is the left operand, 2 the
// weight and 3 the bias. Values lie in [-1, 1).
std::vector<float> floats(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

std::vector<std::uint8_t> bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  // Drawn as int and narrowed afterwards, because the standard does not allow
  // std::uniform_int_distribution over an 8-bit type.
  std::uniform_int_distribution<int> d(0, 255);
  std::vector<std::uint8_t> v(n);
  for (auto& x : v) x = static_cast<std::uint8_t>(d(rng));
  return v;
}

// The operator on a pool of `threads` threads.
void run_entry(benchmark::State& state, const npu_ir::OperatorOption& option,
               const TensorMap& tensors, double flops, int threads) {
  // One untimed call finds a failing operator before the loop starts, so the timed loop needs no
  // check of its own. It runs outside with_parallel_threads, so it does not use the requested
  // thread count.
  if (auto first = execute_operator(option, tensors, {}); !first)
    return state.SkipWithError(first.error().to_string().c_str());
  // The whole timed loop sits inside the callback, so the pool is set up once for the run and its
  // setup is not measured in each iteration.
  npu_utils::with_parallel_threads(threads, [&] {
    for (auto _ : state) {
      auto out = execute_operator(option, tensors, {});
      benchmark::DoNotOptimize(out);
    }
  });
  // `flops` is the work of one iteration: the invariant rate multiplies it by the iteration count
  // and divides by the elapsed time. For example, 301,989,888 operations in 10 ms show as about
  // 30.2 G/s.
  state.counters["FLOP/s"] =
      benchmark::Counter(flops, benchmark::Counter::kIsIterationInvariantRate);
}

// Appends a constant tensor to the graph. T must be the C++ type that `type` names and `values`
// must hold as many elements as `dims` multiply out to, since the bytes are stored raw and nothing
// here checks either. Empty `dims` add no dimension, which makes the tensor a scalar holding one
// value.
template <typename T>
void add_initializer(onnx::ModelProto& m, const char* name, int type,
                     std::initializer_list<std::int64_t> dims, const std::vector<T>& values) {
  auto* t = m.mutable_graph()->add_initializer();
  t->set_name(name);
  t->set_data_type(type);
  for (const std::int64_t d : dims) t->add_dims(d);
  t->set_raw_data(values.data(), values.size() * sizeof(T));
}

// Runs `m` with `x` fed as "x" of `dims` on `threads` threads (the second
// argument by default).
template <typename T>
void run_ort(benchmark::State& state, const onnx::ModelProto& m, std::vector<T> x,
             std::array<std::int64_t, 2> dims, double flops, int threads = 0) {
  // With `threads` left at 0 the count comes from the benchmark's second argument. A benchmark
  // whose second argument means something else, or that is registered without one, has to pass the
  // count itself.
  auto session = npu_executor::benchmarks::session_on_threads(
      m, threads > 0 ? threads : static_cast<int>(state.range(1)));
  if (!session) return state.SkipWithError("no session");
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  const std::array<const char*, 1> in_names{"x"};
  const std::array<const char*, 1> out_names{"y"};
  for (auto _ : state) {
    // The input wrapper is made, and the output created and released, within the timed body, so
    // the figure includes that cost as well as the run. `out` starts empty in each iteration,
    // leaving the output allocation to the session.
    std::array<onnxrt::OrtValue, 1> in{*onnxrt::OrtValue::over(memory, std::span(x), dims)};
    std::array<onnxrt::OrtValue, 1> out;
    if (!session->run(in_names, in, out_names, out)) return state.SkipWithError("run failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["FLOP/s"] =
      benchmark::Counter(flops, benchmark::Counter::kIsIterationInvariantRate);
}

// One multiply and one add for each (row, depth, column) triple. For m = 256 that is 2 * 256 * 768
// * 768 = 301,989,888.
double product_flops(std::int64_t m) {
  return 2.0 * double(m) * double(kDepth) * double(kWidth);
}

// A [k, n] weight as a loaded program holds one that only products read:
// packed as they read it.
Tensor constant_weight(Tensor t) {
  // Needs a tensor of rank 2, since both sizes are indexed without a check. The sizes are copied
  // out first, before the buffer is replaced.
  const std::vector<std::uint64_t> sizes = t.shape().sizes();
  const auto n = static_cast<std::int64_t>(sizes[1]);
  // Only the bytes change: the shape still reads [k, n] while the buffer now holds the packed
  // form. The result therefore suits use as a product's weight, not reading by row and column.
  t.buffer_mut() = packed_product_weight(t, {n, 1, sizes[0], sizes[1]}).value();
  return t;
}

// The order of the vector is the operand order that the callers' ix() numbers rely on: left
// operand, weight, bias if there is one, output. The output is thus index 2 for MatMul and index 3
// for Gemm. Putting a tensor elsewhere means changing the operator options too.
TensorMap f32_tensors(std::int64_t m, bool with_bias, bool constant = true) {
  const auto um = static_cast<std::uint64_t>(m);
  const ElementType f32 = ElementType::float32();
  Tensor w = tensor_of(unlabeled({kDepth, kWidth}), f32, floats(kDepth * kWidth, 2));
  // The left operand uses seed 1 and the weight seed 2, matching the ONNX Runtime benchmarks, so
  // both sides multiply the same numbers.
  std::vector<Tensor> t = {tensor_of(unlabeled({um, kDepth}), f32, floats(um * kDepth, 1)),
                           constant ? constant_weight(std::move(w)) : std::move(w)};
  if (with_bias) t.push_back(tensor_of(unlabeled({kWidth}), f32, floats(kWidth, 3)));
  // The output is declared with shape and type only and carries no values. It has to stay last,
  // after the optional bias.
  t.push_back(declared(unlabeled({um, kWidth}), f32));
  return map_of(std::move(t));
}

// The third argument 0: a weight fed at run time, packed on every call.
void BM_MatMulF32Entry(benchmark::State& state) {
  // Arguments are m, threads, and whether the weight is packed beforehand. The tensors are built
  // as an argument of run_entry, so generating them and packing a constant weight fall outside the
  // timing.
  run_entry(state, npu_ir::op::MatMul{ix(0), ix(1), ix(2)},
            f32_tensors(state.range(0), false, state.range(2) != 0), product_flops(state.range(0)),
            static_cast<int>(state.range(1)));
}

void BM_MatMulF32Ort(benchmark::State& state) {
  const std::int64_t m = state.range(0);
  auto model = onnxrt::testing::empty_model();
  onnxrt::testing::node(model, "MatMul", {"x", "w"}, {"y"});
  // Making "w" an initializer and not a graph input lets the session treat it as constant. The
  // shape and seed repeat those of f32_tensors.
  add_initializer(model, "w", onnx::TensorProto::FLOAT, {kDepth, kWidth},
                  floats(kDepth * kWidth, 2));
  onnxrt::testing::declare(model.mutable_graph()->add_input(), "x", onnx::TensorProto::FLOAT,
                           {m, kDepth});
  onnxrt::testing::declare(model.mutable_graph()->add_output(), "y", onnx::TensorProto::FLOAT,
                           {m, kWidth});
  run_ort(state, model, floats(static_cast<std::size_t>(m * kDepth), 1), {m, kDepth},
          product_flops(m));
}

void BM_GemmF32Entry(benchmark::State& state) {
  // The bias takes index 2 and moves the output to index 3, as f32_tensors lays them out when
  // `with_bias` is true. The weight is packed in advance, since `constant` keeps its default.
  run_entry(state, npu_ir::op::Gemm{ix(0), ix(1), ix(2), ix(3), 1.0f, 1.0f, false, false},
            f32_tensors(state.range(0), true), product_flops(state.range(0)),
            static_cast<int>(state.range(1)));
}

void BM_GemmF32Ort(benchmark::State& state) {
  const std::int64_t m = state.range(0);
  auto model = onnxrt::testing::empty_model();
  // No attributes are set, so the ONNX defaults apply: alpha and beta 1, neither operand
  // transposed. These match the values given to the entry's Gemm.
  onnxrt::testing::node(model, "Gemm", {"x", "w", "b"}, {"y"});
  add_initializer(model, "w", onnx::TensorProto::FLOAT, {kDepth, kWidth},
                  floats(kDepth * kWidth, 2));
  add_initializer(model, "b", onnx::TensorProto::FLOAT, {kWidth}, floats(kWidth, 3));
  onnxrt::testing::declare(model.mutable_graph()->add_input(), "x", onnx::TensorProto::FLOAT,
                           {m, kDepth});
  onnxrt::testing::declare(model.mutable_graph()->add_output(), "y", onnx::TensorProto::FLOAT,
                           {m, kWidth});
  run_ort(state, model, floats(static_cast<std::size_t>(m * kDepth), 1), {m, kDepth},
          product_flops(m));
}

// A stored byte q stands for scale * (q - zero). For x this spans (0 - 120) * 0.02 = -2.4 to (255
// - 120) * 0.02 = 2.7. An integer sum of products is rescaled by 0.02 * 0.01 / 0.5 = 0.0004, so a
// sum of 10,000 becomes 4 and is stored as 4 + 128 = 132. Both u8 benchmarks read these constants
// and so stay comparable.
constexpr float kXScale = 0.02f, kWScale = 0.01f, kYScale = 0.5f;
constexpr std::uint8_t kXZero = 120, kWZero = 130, kYZero = 128;

void BM_MatMulU8Entry(benchmark::State& state) {
  const auto m = static_cast<std::uint64_t>(state.range(0));
  // The scales and zero points travel in the element types of the tensors, the declared output
  // included, so the operator itself is the same MatMul as for f32. The weight is passed here as
  // plain rows, without constant_weight.
  run_entry(state, npu_ir::op::MatMul{ix(0), ix(1), ix(2)},
            map_of({tensor_of(unlabeled({m, kDepth}), qu8(kXZero, kXScale), bytes(m * kDepth, 1)),
                    tensor_of(unlabeled({kDepth, kWidth}), qu8(kWZero, kWScale),
                              bytes(kDepth * kWidth, 2)),
                    declared(unlabeled({m, kWidth}), qu8(kYZero, kYScale))}),
            product_flops(state.range(0)), static_cast<int>(state.range(1)));
}

void BM_MatMulU8OrtQLinearMatMul(benchmark::State& state) {
  const std::int64_t m = state.range(0);
  auto model = onnxrt::testing::empty_model();
  // The names follow the operand order that ONNX fixes for QLinearMatMul: each input with its
  // scale and zero point, then the output's scale and zero point. Only "x" is a graph input, the
  // other seven are initializers.
  onnxrt::testing::node(model, "QLinearMatMul", {"x", "xs", "xz", "w", "ws", "wz", "ys", "yz"},
                        {"y"});
  using TP = onnx::TensorProto;
  add_initializer(model, "w", TP::UINT8, {kDepth, kWidth}, bytes(kDepth * kWidth, 2));
  // The scales and zero points have no dimensions, so each is one value for the whole tensor, as
  // on the entry's side.
  add_initializer(model, "xs", TP::FLOAT, {}, std::vector<float>{kXScale});
  add_initializer(model, "ws", TP::FLOAT, {}, std::vector<float>{kWScale});
  add_initializer(model, "ys", TP::FLOAT, {}, std::vector<float>{kYScale});
  add_initializer(model, "xz", TP::UINT8, {}, std::vector<std::uint8_t>{kXZero});
  add_initializer(model, "wz", TP::UINT8, {}, std::vector<std::uint8_t>{kWZero});
  add_initializer(model, "yz", TP::UINT8, {}, std::vector<std::uint8_t>{kYZero});
  onnxrt::testing::declare(model.mutable_graph()->add_input(), "x", TP::UINT8, {m, kDepth});
  onnxrt::testing::declare(model.mutable_graph()->add_output(), "y", TP::UINT8, {m, kWidth});
  run_ort(state, model, bytes(static_cast<std::size_t>(m * kDepth), 1), {m, kDepth},
          product_flops(m));
}

// ArgsProduct runs every combination, here 2 * 2 * 2 = 8 cases. The position in the list decides
// the meaning: range(0) is m, range(1) the threads, range(2) the constant weight flag.
BENCHMARK(BM_MatMulF32Entry)
    ->ArgsProduct({{256, 384}, {1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatMulF32Ort)->ArgsProduct({{256, 384}, {1, 4}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GemmF32Entry)->ArgsProduct({{256, 384}, {1, 4}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GemmF32Ort)->ArgsProduct({{256, 384}, {1, 4}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatMulU8Entry)->ArgsProduct({{256}, {1, 4}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatMulU8OrtQLinearMatMul)->ArgsProduct({{256}, {1, 4}})->Unit(benchmark::kMillisecond);

// A sentence encoder's products (384 wide, 1536 in its feed-forward
// layer) at 8, 16 and 128 tokens, and a speech encoder's (768 wide, 3072 in
// its feed-forward layer) at the 49 frames of 1 s of audio: lhs [m, k] by
// weights [k, n] (arguments m, k, n, threads), through the convolution route
// as in the model.
TensorMap sized_f32_tensors(std::uint64_t m, std::uint64_t k, std::uint64_t n,
                            unsigned weight_seed = 2) {
  const ElementType f32 = ElementType::float32();
  // The left operand and output carry a leading axis of 1. It adds no work, so the count stays 2 *
  // m * k * n and compares directly with ONNX Runtime's [m, k] product.
  return map_of({tensor_of(unlabeled({1, m, k}), f32, floats(m * k, 1)),
                 constant_weight(tensor_of(unlabeled({k, n}), f32, floats(k * n, weight_seed))),
                 declared(unlabeled({1, m, n}), f32)});
}

void BM_EncoderMatMulF32Entry(benchmark::State& state) {
  const auto m = static_cast<std::uint64_t>(state.range(0));
  const auto k = static_cast<std::uint64_t>(state.range(1));
  const auto n = static_cast<std::uint64_t>(state.range(2));
  // The thread count is the fourth argument here, because the first three are the sizes.
  run_entry(state, npu_ir::op::MatMul{ix(0), ix(1), ix(2)}, sized_f32_tensors(m, k, n),
            2.0 * double(m * k * n), static_cast<int>(state.range(3)));
}

// ONNX Runtime's MatMul of an [m, k] input by a constant [k, n] weight.
void run_ort_matmul_f32(benchmark::State& state, std::int64_t m, std::int64_t k, std::int64_t n,
                        int threads) {
  auto model = onnxrt::testing::empty_model();
  onnxrt::testing::node(model, "MatMul", {"x", "w"}, {"y"});
  add_initializer(model, "w", onnx::TensorProto::FLOAT, {k, n},
                  floats(static_cast<std::size_t>(k * n), 2));
  onnxrt::testing::declare(model.mutable_graph()->add_input(), "x", onnx::TensorProto::FLOAT,
                           {m, k});
  onnxrt::testing::declare(model.mutable_graph()->add_output(), "y", onnx::TensorProto::FLOAT,
                           {m, n});
  // `threads` must be passed on and be above 0. Otherwise run_ort would read range(1), which is k
  // for the encoder benchmark and does not exist for the head benchmark, registered without
  // arguments.
  run_ort(state, model, floats(static_cast<std::size_t>(m * k), 1), {m, k}, 2.0 * double(m * k * n),
          threads);
}

void BM_EncoderMatMulF32Ort(benchmark::State& state) {
  run_ort_matmul_f32(state, state.range(0), state.range(1), state.range(2),
                     static_cast<int>(state.range(3)));
}

// A language model's head: 32 tokens of 768 by a [768, 50257] weight
// (arguments threads, and 1 for the weight held packed as a loaded program
// holds it, 0 for one fed at run time, packed on every call), against
// ONNX Runtime's one thread.
constexpr std::uint64_t kHeadTokens = 32, kHeadDepth = 768, kHeadVocabulary = 50257;

void BM_HeadMatMulF32Entry(benchmark::State& state) {
  const ElementType f32 = ElementType::float32();
  const std::uint64_t m = kHeadTokens, k = kHeadDepth, n = kHeadVocabulary;
  Tensor w = tensor_of(unlabeled({k, n}), f32, floats(k * n, 2));
  // Packing replaces the plain weight before run_entry, so it is not timed. The plain weight is
  // 768 * 50257 = 38,597,376 floats, about 147 MiB.
  if (state.range(1) != 0) w = constant_weight(std::move(w));
  run_entry(state, npu_ir::op::MatMul{ix(0), ix(1), ix(2)},
            map_of({tensor_of(unlabeled({1, m, k}), f32, floats(m * k, 1)), std::move(w),
                    declared(unlabeled({1, m, n}), f32)}),
            2.0 * double(m * k * n), static_cast<int>(state.range(0)));
}

void BM_HeadMatMulF32Ort(benchmark::State& state) {
  run_ort_matmul_f32(state, static_cast<std::int64_t>(kHeadTokens),
                     static_cast<std::int64_t>(kHeadDepth),
                     static_cast<std::int64_t>(kHeadVocabulary), 1);
}

// Wall time drives the iteration count and the FLOP/s rate, while the reported CPU time covers the
// whole process. Worker threads thus show up in the CPU column, and the rate reflects what four
// threads gain in elapsed time.
BENCHMARK(BM_HeadMatMulF32Entry)
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_HeadMatMulF32Ort)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Its attention's products, batched over 12 heads of 32: scores [12, m, 32]
// by [12, 32, m] and the weighted values [12, m, m] by [12, m, 32]
// (arguments m, which, threads).
void BM_EncoderAttentionF32Entry(benchmark::State& state) {
  const auto m = static_cast<std::uint64_t>(state.range(0));
  const bool scores = state.range(1) == 0;
  // Both forms do the same work, m * m * 32 multiplications a head: scores are [m, 32] by [32, m],
  // weighted values [m, m] by [m, 32]. At m = 128 each comes to 2 * 12 * 128 * 128 * 32 =
  // 12,582,912 operations, so their times compare directly. Neither operand is packed ahead, as
  // both stand for values computed at run time.
  const std::uint64_t k = scores ? 32 : m, n = scores ? m : 32;
  const ElementType f32 = ElementType::float32();
  run_entry(state, npu_ir::op::MatMul{ix(0), ix(1), ix(2)},
            map_of({tensor_of(unlabeled({1, 12, m, k}), f32, floats(12 * m * k, 1)),
                    tensor_of(unlabeled({1, 12, k, n}), f32, floats(12 * k * n, 2)),
                    declared(unlabeled({1, 12, m, n}), f32)}),
            2.0 * double(12 * m * k * n), static_cast<int>(state.range(2)));
}

// The 1536 -> 384 and 3072 -> 768 cases are listed singly, because adding those depths to the
// products would also create 1536 x 1536 and 3072 x 3072 weights. The lists add up: 12 + 6 + 4 + 2
// = 24 cases.
BENCHMARK(BM_EncoderMatMulF32Entry)
    ->ArgsProduct({{8, 16, 128}, {384}, {384, 1536}, {1, 4}})
    ->Args({8, 1536, 384, 1})
    ->Args({8, 1536, 384, 4})
    ->Args({16, 1536, 384, 1})
    ->Args({16, 1536, 384, 4})
    ->Args({128, 1536, 384, 1})
    ->Args({128, 1536, 384, 4})
    ->ArgsProduct({{49}, {768}, {768, 3072}, {1, 4}})
    ->Args({49, 3072, 768, 1})
    ->Args({49, 3072, 768, 4})
    ->Unit(benchmark::kMicrosecond);
// The same shapes as the entry's, with one thread only: 12 cases.
BENCHMARK(BM_EncoderMatMulF32Ort)
    ->ArgsProduct({{8, 16, 128}, {384}, {384, 1536}, {1}})
    ->Args({8, 1536, 384, 1})
    ->Args({16, 1536, 384, 1})
    ->Args({128, 1536, 384, 1})
    ->ArgsProduct({{49}, {768}, {768, 3072}, {1}})
    ->Args({49, 3072, 768, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncoderAttentionF32Entry)
    ->ArgsProduct({{8, 128}, {0, 1}, {1, 4}})
    ->Unit(benchmark::kMicrosecond);

// The six layers' products of that encoder as a run of the model makes
// them: 36 products of m rows over 36 weights of their own (42 MiB, more
// than the last-level cache), so that each product reads its weight from
// memory as in the model, where one weight read again and again stays in
// the caches (arguments m, threads). ONNX Runtime's MatMul of the same
// shapes (one session a weight, one thread) beside it.
struct EncoderProduct {
  // Depth and width of one weight: the left operand is [m, k] and the result [m, n].
  std::uint64_t k, n;
};
// The products of one layer: four square ones, then the widening and narrowing pair of the
// feed-forward part. The order matters for the seeds, which both layer benchmarks count up while
// walking this list.
constexpr std::array<EncoderProduct, 6> kLayerProducts{
    {{384, 384}, {384, 384}, {384, 384}, {384, 384}, {384, 1536}, {1536, 384}}};
constexpr int kLayers = 6;

// At m = 16 one layer takes 2 * 16 * (4 * 384 * 384 + 2 * 384 * 1536) = 56,623,104 operations, and
// six layers 339,738,624. This is the work of one iteration, since an iteration runs all the
// products.
double layer_flops(std::uint64_t m) {
  double flops = 0;
  for (const auto& p : kLayerProducts) flops += 2.0 * double(m * p.k * p.n);
  return kLayers * flops;
}

void BM_EncoderLayersF32Entry(benchmark::State& state) {
  const auto m = static_cast<std::uint64_t>(state.range(0));
  std::vector<TensorMap> products;
  // Incremented before each use, so the 36 weights take seeds 11 to 46. BM_EncoderLayersF32Ort
  // starts from the same number and walks the same loops, so product i has the same weight values
  // on both sides.
  unsigned seed = 10;
  for (int layer = 0; layer < kLayers; ++layer)
    for (const auto& p : kLayerProducts) products.push_back(sized_f32_tensors(m, p.k, p.n, ++seed));
  const npu_ir::OperatorOption option = npu_ir::op::MatMul{ix(0), ix(1), ix(2)};
  npu_utils::with_parallel_threads(static_cast<int>(state.range(1)), [&] {
    for (auto _ : state)
      for (const TensorMap& tensors : products) {
        auto out = execute_operator(option, tensors, {});
        // The return leaves only the lambda, which ends the timed loop as SkipWithError requires.
        // The counter below is still set afterwards.
        if (!out) return state.SkipWithError(out.error().to_string().c_str());
        benchmark::DoNotOptimize(out);
      }
  });
  state.counters["FLOP/s"] =
      benchmark::Counter(layer_flops(m), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EncoderLayersF32Ort(benchmark::State& state) {
  const auto m = static_cast<std::int64_t>(state.range(0));
  // Each product keeps its session together with the input that session reads, so the values stay
  // alive for the whole timed loop.
  struct Product {
    onnxrt::OrtSession session;
    std::vector<float> x;
    std::array<std::int64_t, 2> dims;
  };
  std::vector<Product> products;
  unsigned seed = 10;
  for (int layer = 0; layer < kLayers; ++layer)
    for (const auto& p : kLayerProducts) {
      const auto k = static_cast<std::int64_t>(p.k), n = static_cast<std::int64_t>(p.n);
      auto model = onnxrt::testing::empty_model();
      onnxrt::testing::node(model, "MatMul", {"x", "w"}, {"y"});
      add_initializer(model, "w", onnx::TensorProto::FLOAT, {k, n}, floats(p.k * p.n, ++seed));
      onnxrt::testing::declare(model.mutable_graph()->add_input(), "x", onnx::TensorProto::FLOAT,
                               {m, k});
      onnxrt::testing::declare(model.mutable_graph()->add_output(), "y", onnx::TensorProto::FLOAT,
                               {m, n});
      // The thread count is fixed at one because this benchmark is registered with m alone, so
      // there is no second argument to read.
      auto session = npu_executor::benchmarks::one_thread_session(model);
      if (!session) return state.SkipWithError("no session");
      products.push_back({std::move(*session), floats(static_cast<std::size_t>(m * k), 1), {m, k}});
    }
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  const std::array<const char*, 1> in_names{"x"};
  const std::array<const char*, 1> out_names{"y"};
  for (auto _ : state)
    for (Product& p : products) {
      // Input wrappers are made here, once `products` is complete and no longer grows. The loop
      // variable is a non-const reference because the span covers mutable floats.
      std::array<onnxrt::OrtValue, 1> in{*onnxrt::OrtValue::over(memory, std::span(p.x), p.dims)};
      std::array<onnxrt::OrtValue, 1> out;
      if (!p.session.run(in_names, in, out_names, out)) return state.SkipWithError("run failed");
      benchmark::DoNotOptimize(out);
    }
  state.counters["FLOP/s"] = benchmark::Counter(layer_flops(static_cast<std::uint64_t>(m)),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_EncoderLayersF32Entry)
    ->ArgsProduct({{16, 128, 256}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncoderLayersF32Ort)
    ->ArgsProduct({{16, 128, 256}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The tensor-unit contraction of a 3 x 3 convolution c -> c on hw x hw,
// after the compiler's slidings: input [H/f, H/w, W/f, W/w, C] of Int8
// (the windows written out), filter [H/w, W/w, C, O], output [H/f, W/f, O].
npu_ir_common::AxisTag tag(const char* label) {
  return npu_ir_common::AxisTag::label_stride(npu_ir_common::AxisTagLabel::owned(label), 1);
}

TensorShape projection(std::vector<std::pair<const char*, std::uint64_t>> axes) {
  std::vector<npu_ir_common::AxisTagSizeStride> entries;
  std::int64_t stride = 1;
  // Walks from the last axis to the first, so the last axis is contiguous and each earlier one
  // steps over everything after it. For the filter [3, 3, 64, 64] the strides come out as 1, 64,
  // 4096 and 12288 from the back. Inserting at the front restores the written order.
  for (auto it = axes.rbegin(); it != axes.rend(); ++it) {
    entries.insert(entries.begin(), {tag(it->first), it->second, stride});
    stride *= static_cast<std::int64_t>(it->second);
  }
  return npu_ir_common::ProjectionShape(npu_ir_common::StridedShape(),
                                        npu_ir_common::StridedShape(),
                                        npu_ir_common::StridedShape(std::move(entries)), 1);
}

// A 3 x 3 window without padding fits at 56 - 2 = 54 positions along each side, so the output is
// 54 x 54 x 64.
constexpr std::uint64_t kHw = 56, kC = 64, kOut = kHw - 2;

npu_ir::OperatorOption conv_contraction() {
  using npu_ir::tu_ops::TuContractionAxis;
  npu_ir::tu_ops::TuContraction inner;
  // The three flags of an axis go with where it occurs. The middle one is set for axes shared by
  // input and output (H/f, W/f), the last for axes shared by input and filter, which are summed
  // away (H/w, W/w, C), and the first for the axis shared by filter and output (O). Tags and sizes
  // must agree with the projection shapes given to the tensors.
  inner.slice = {{tag("H/f"), kOut, false, true, false}};
  inner.outer_acc = {{tag("W/f"), kOut, false, true, false}};
  inner.acc = {{tag("H/w"), 3, false, false, true},
               {tag("W/w"), 3, false, false, true},
               {tag("C"), kC, false, false, true}};
  inner.mac_rows = {{tag("O"), kC, true, false, false}};
  npu_ir::op::LowLevelTuContraction op;
  op.input = ix(0);
  op.filter = ix(1);
  op.output = ix(2);
  op.inner = std::move(inner);
  return op;
}

// The windows of a hw x hw x c input written out as [H/f, H/w, W/f, W/w, C].
std::vector<std::uint8_t> windows(const std::vector<std::uint8_t>& x) {
  std::vector<std::uint8_t> out;
  out.reserve(kOut * 3 * kOut * 3 * kC);
  // The loop order is the axis order of the result, with c fastest. Window h = 1, i = 2, w = 4, j
  // = 1, c = 5 reads x[((1 + 2) * 56 + 4 + 1) * 64 + 5] = x[11077]. Neighbouring windows overlap,
  // so 200,704 input bytes become 1,679,616.
  for (std::uint64_t h = 0; h < kOut; ++h)
    for (std::uint64_t i = 0; i < 3; ++i)
      for (std::uint64_t w = 0; w < kOut; ++w)
        for (std::uint64_t j = 0; j < 3; ++j)
          for (std::uint64_t c = 0; c < kC; ++c) out.push_back(x[((h + i) * kHw + w + j) * kC + c]);
  return out;
}

double conv_macs() {
  // Each of the 54 * 54 * 64 outputs sums 9 * 64 = 576 products, 107,495,424 in total. Callers
  // double it to count the adds as well.
  return double(kOut) * double(kOut) * double(kC) * double(9 * kC);
}

void BM_TuContractionI8Conv3x3(benchmark::State& state) {
  std::vector<std::int8_t> x, f;
  // The bytes are reinterpreted as signed: 200 becomes -56. The naive loop casts the same seeded
  // bytes the same way, so the operands agree.
  for (const std::uint8_t v : windows(bytes(kHw * kHw * kC, 1)))
    x.push_back(static_cast<std::int8_t>(v));
  for (const std::uint8_t v : bytes(9 * kC * kC, 2)) f.push_back(static_cast<std::int8_t>(v));
  run_entry(
      state, conv_contraction(),
      map_of(
          {tensor_of(projection({{"H/f", kOut}, {"H/w", 3}, {"W/f", kOut}, {"W/w", 3}, {"C", kC}}),
                     qi8(3, 0.02), x),
           tensor_of(projection({{"H/w", 3}, {"W/w", 3}, {"C", kC}, {"O", kC}}), qi8(-2, 0.01), f),
           declared(projection({{"H/f", kOut}, {"W/f", kOut}, {"O", kC}}),
                    *ElementType::int32_from_scale(0.0002))}),
      2 * conv_macs(), static_cast<int>(state.range(0)));
}

// The same sums as a plain loop over the unwindowed input: i32 products of
// the zero-point-free operands.
void BM_TuContractionI8NaiveLoop(benchmark::State& state) {
  std::vector<std::int32_t> x, f;
  for (const std::uint8_t v : bytes(kHw * kHw * kC, 1))
    x.push_back(static_cast<std::int8_t>(v) - 3);
  for (const std::uint8_t v : bytes(9 * kC * kC, 2)) f.push_back(static_cast<std::int8_t>(v) + 2);
  std::vector<std::int32_t> out(kOut * kOut * kC);
  for (auto _ : state) {
    for (std::uint64_t h = 0; h < kOut; ++h)
      for (std::uint64_t w = 0; w < kOut; ++w)
        for (std::uint64_t o = 0; o < kC; ++o) {
          std::int32_t acc = 0;
          for (std::uint64_t i = 0; i < 3; ++i)
            for (std::uint64_t j = 0; j < 3; ++j)
              for (std::uint64_t c = 0; c < kC; ++c)
                acc += x[((h + i) * kHw + w + j) * kC + c] * f[((i * 3 + j) * kC + c) * kC + o];
          out[(h * kOut + w) * kC + o] = acc;
        }
    // Exposing the buffer and then clobbering memory makes the stores count as observed. Without
    // this pair the compiler could drop loops whose results nobody reads.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["FLOP/s"] =
      benchmark::Counter(2 * conv_macs(), benchmark::Counter::kIsIterationInvariantRate);
}

constexpr std::uint64_t kBf = 512;

void BM_TuContractionBf16Product(benchmark::State& state) {
  using npu_ir::tu_ops::TuContractionAxis;
  npu_ir::tu_ops::TuContraction inner;
  inner.slice = {{tag("M"), kBf, false, true, false}};
  // The summed axis of 512 is split in two: 16 outer steps under "K/o" and 32 elements under "K".
  // Both tensors carry the same split, and 16 * 32 must give kBf back.
  inner.acc = {{tag("K/o"), kBf / 32, false, false, true}};
  inner.mac_rows = {{tag("N"), kBf, true, false, false}};
  inner.lat = {{tag("K"), 32, false, false, true}};
  npu_ir::op::LowLevelTuContraction op;
  op.input = ix(0);
  op.filter = ix(1);
  op.output = ix(2);
  op.inner = std::move(inner);
  std::vector<std::uint16_t> a, b;
  // The operands are stored as raw 16-bit patterns. Narrowing to bf16 loses precision, so the sums
  // differ a little from those of the plain f32 loop. The comparison is of equal work, not of
  // equal results.
  for (const float v : floats(kBf * kBf, 1)) a.push_back(npu_utils::bf16::from_f32(v).to_bits());
  for (const float v : floats(kBf * kBf, 2)) b.push_back(npu_utils::bf16::from_f32(v).to_bits());
  const ElementType bf = ElementType::bfloat16();
  run_entry(state, op,
            map_of({tensor_of(projection({{"M", kBf}, {"K/o", kBf / 32}, {"K", 32}}), bf, a),
                    tensor_of(projection({{"N", kBf}, {"K/o", kBf / 32}, {"K", 32}}), bf, b),
                    declared(projection({{"M", kBf}, {"N", kBf}}), ElementType::float32())}),
            2.0 * kBf * kBf * kBf, static_cast<int>(state.range(0)));
}

void BM_TuContractionBf16PlainF32Loop(benchmark::State& state) {
  const std::vector<float> a = floats(kBf * kBf, 1), b = floats(kBf * kBf, 2);
  std::vector<float> out(kBf * kBf);
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < kBf; ++i)
      for (std::uint64_t j = 0; j < kBf; ++j) {
        float acc = 0;
        for (std::uint64_t k = 0; k < kBf; ++k) acc += a[i * kBf + k] * b[j * kBf + k];
        out[i * kBf + j] = acc;
      }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["FLOP/s"] =
      benchmark::Counter(2.0 * kBf * kBf * kBf, benchmark::Counter::kIsIterationInvariantRate);
}

// The single argument is the thread count, read as range(0). The plain loops take none, since they
// run on the calling thread.
BENCHMARK(BM_TuContractionI8Conv3x3)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TuContractionI8NaiveLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TuContractionBf16Product)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TuContractionBf16PlainF32Loop)->Unit(benchmark::kMillisecond);

}  // namespace matmul_bench
