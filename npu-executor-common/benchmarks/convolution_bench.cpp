// The quantised Conv2d arm through execute_operator (u8, 3 x 3, per-channel
// filter scales, NHWC tensors) against the convolution kernel it runs and
// against ONNX Runtime's QLinearConv, on the same values and shapes (16 ->
// 16 channels on 32 x 32, 64 -> 64 on 56 x 56). The arm's time beyond the
// kernel's is its layout and requantisation set-up. LowLevelConv2d runs the
// same convolution from a lowered input of eight slices to a lowered
// output, on one thread and on four, beside the kernel calls its slices make
// (its layout work is its time beyond theirs).
#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-alu/src/quantization/convolution.h"
#include "npu-config/src/global_config.h"
#include "npu-executor-common/benchmarks/one_thread_session.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-utils/src/parallel/parallel_for_each.h"
#include "onnxrt/tests/conv_models.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;
namespace nd = npu_utils::nd;

constexpr double kConvInputScale = 0.01, kConvOutputScale = 2.0;
constexpr std::uint8_t kConvInputZero = 119, kConvFilterZero = 127, kConvOutputZero = 128;

// A 3 x 3 convolution c -> c over hw x hw without padding.
struct ConvCase {
  std::size_t hw, c;
  std::vector<std::uint8_t> x, f;
  std::vector<std::int32_t> bias;
  std::vector<double> scales;

  ConvCase(std::size_t hw_, std::size_t c_) : hw(hw_), c(c_) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> byte(0, 255);
    x.resize(hw * hw * c);
    for (auto& v : x) v = static_cast<std::uint8_t>(byte(rng));
    f.resize(c * 9 * c);
    for (auto& v : f) v = static_cast<std::uint8_t>(byte(rng));
    bias.assign(c, 1234);
    std::uniform_real_distribution<double> scale(0.2, 1.0);
    scales.resize(c);
    for (auto& s : scales) s = scale(rng);
  }
  std::size_t out() const { return hw - 2; }

  // The filter's type: one scale per output channel (its first axis).
  ElementType filter_type() const {
    npu_ir_common::QuantizationInfo info;
    const auto range = npu_ir_common::quant_range_of_kind(npu_ir_common::ElementKind::Uint8);
    for (const double s : scales)
      info.quantization_parameters.push_back(
          npu_ir_common::QuantizationParameter::from_zero_point_and_scale_in(range, kConvFilterZero,
                                                                             s)
              .value());
    info.axes = {0};
    return ElementType(npu_ir_common::ElementKind::Uint8, std::move(info));
  }

  npu_alu::ConvRequantParams requant_params() const {
    return npu_alu::ConvRequantParams::create(scales, kConvInputZero,
                                              std::vector<std::int32_t>(c, kConvFilterZero),
                                              kConvOutputZero, kConvInputScale, kConvOutputScale)
        .value();
  }

  TensorMap tensors() const {
    return map_of({tensor_of(nhwc(1, hw, hw, c), qu8(kConvInputZero, kConvInputScale), x),
                   tensor_of(nhwc(c, 3, 3, c), filter_type(), f),
                   tensor_of(unlabeled({c}), qi32(kConvInputScale), bias),
                   declared(nhwc(1, out(), out(), c), qu8(kConvOutputZero, kConvOutputScale))});
  }
};

// Times the operator through the entry on a pool of `threads`.
void time_entry(benchmark::State& state, const npu_ir::OperatorOption& op, const TensorMap& tensors,
                int threads) {
  npu_utils::with_parallel_threads(threads, [&] {
    for (auto _ : state) {
      auto out = execute_operator(op, tensors, {});
      if (!out) return state.SkipWithError(out.error().to_string().c_str());
      benchmark::DoNotOptimize(out);
    }
  });
}

void set_conv_counters(benchmark::State& state, const ConvCase& k) {
  const double macs = double(k.out()) * double(k.out()) * double(k.c) * double(9 * k.c);
  state.counters["MAC/s"] = benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
}

// The arm runs on the calling thread; a pool of state.range(2) threads is
// open around it as it is around LowLevelConv2d.
void BM_Conv3x3ArmEntry(benchmark::State& state) {
  const ConvCase k(state.range(0), state.range(1));
  const int threads = static_cast<int>(state.range(2));
  const TensorMap tensors = k.tensors();
  npu_ir::op::Conv2d record;
  record.input = ix(0);
  record.filter = ix(1);
  record.bias = ix(2);
  record.output = ix(3);
  record.stride = {1, 1};
  record.dilation = {1, 1};
  record.groups = 1;
  const npu_ir::OperatorOption op = record;
  time_entry(state, op, tensors, threads);
  set_conv_counters(state, k);
}

// The kernel alone on arrays already in N, H, W, C with its record made.
void BM_Conv3x3ArmKernel(benchmark::State& state) {
  const ConvCase k(state.range(0), state.range(1));
  const auto params = k.requant_params();
  const auto input = nd::Array<std::uint8_t>::from_vec({1, k.hw, k.hw, k.c}, k.x).value();
  const auto filter = nd::Array<std::uint8_t>::from_vec({k.c, 3, 3, k.c}, k.f).value();
  const auto bias = nd::Array<std::int32_t>::from_vec({k.c}, k.bias).value();
  for (auto _ : state) {
    auto out = npu_alu::quantized_conv2d<std::uint8_t>(params, input.view(), filter.view(),
                                                       bias.view(), {1, 1}, {1, 1}, 1);
    benchmark::DoNotOptimize(out);
  }
  set_conv_counters(state, k);
}

void BM_Conv3x3ArmOrtQLinearConv(benchmark::State& state) {
  const ConvCase k(state.range(0), state.range(1));
  const auto n = static_cast<std::int64_t>(k.hw), ch = static_cast<std::int64_t>(k.c);
  const onnxrt::testing::Conv2dShape s{.n = 1, .c = ch, .h = n, .w = n, .oc = ch, .kh = 3, .kw = 3};
  const onnxrt::testing::QLinearConvQuant q{
      .x_scale = static_cast<float>(kConvInputScale),
      .x_zero = kConvInputZero,
      .w_scales = std::vector<float>(k.scales.begin(), k.scales.end()),
      .w_zero = kConvFilterZero,
      .y_scale = static_cast<float>(kConvOutputScale),
      .y_zero = kConvOutputZero,
  };
  const auto filter_oihw = onnxrt::testing::to_channels_first(k.f, {k.c, 3, 3, k.c});
  const std::string model = onnxrt::testing::qlinear_conv_model(s, q, filter_oihw, k.bias);
  onnx::ModelProto m;
  if (!m.ParseFromString(model)) return state.SkipWithError("model not parsed");
  auto session = npu_executor::benchmarks::session_on_threads(m, static_cast<int>(state.range(2)));
  if (!session) return state.SkipWithError("no session");
  auto x_nchw = onnxrt::testing::to_channels_first(k.x, {1, k.hw, k.hw, k.c});
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  const std::array<std::int64_t, 4> dims{1, ch, n, n};
  const std::array<const char*, 1> in_names{"x"};
  const std::array<const char*, 1> out_names{"y"};
  for (auto _ : state) {
    std::array<onnxrt::OrtValue, 1> in{*onnxrt::OrtValue::over(memory, std::span(x_nchw), dims)};
    std::array<onnxrt::OrtValue, 1> out;
    if (!session->run(in_names, in, out_names, out)) return state.SkipWithError("run failed");
    benchmark::DoNotOptimize(out);
  }
  set_conv_counters(state, k);
}

// The convolution lowered: `slices` slices of hw / slices output rows (eight
// unless the benchmark's fourth argument says otherwise), each with its two
// halo rows (the input's zero point above the first slice and below the
// last), padded by one column on either side: the output is hw x hw.
struct LoweredConvCase {
  const std::size_t slices;
  const ConvCase& k;
  std::size_t rows;                  // output rows of a slice
  std::uint64_t outer, inner;        // ChannelOuter x Channel = c
  std::vector<std::uint8_t> haloed;  // [slices x (rows + 2), hw, c]

  explicit LoweredConvCase(const ConvCase& k_, std::size_t count = 8)
      : slices(count),
        k(k_),
        rows(k_.hw / slices),
        // The partitions make the chip's slices: those of the height, the
        // rest of the channels.
        outer(npu_config::global_config().num_slices / slices),
        inner(k_.c / outer) {
    const std::size_t row = k.hw * k.c;
    haloed.reserve(slices * (rows + 2) * row);
    for (std::size_t s = 0; s < slices; ++s)
      for (std::size_t r = 0; r < rows + 2; ++r) {
        const std::ptrdiff_t g = static_cast<std::ptrdiff_t>(s * rows + r) - 1;
        if (g < 0 || g >= static_cast<std::ptrdiff_t>(k.hw))
          haloed.insert(haloed.end(), row, kConvInputZero);
        else
          haloed.insert(haloed.end(), k.x.begin() + g * static_cast<std::ptrdiff_t>(row),
                        k.x.begin() + (g + 1) * static_cast<std::ptrdiff_t>(row));
      }
  }

  TensorMap tensors() const {
    const Tensor plain = tensor_of(nhwc(1, slices * (rows + 2), k.hw, k.c),
                                   qu8(kConvInputZero, kConvInputScale), haloed);
    const Tensor bias = tensor_of(TensorShape(npu_ir_common::LabeledShape::new_1d(k.c)),
                                  qi32(kConvInputScale), k.bias);
    return map_of({lowered_from(plain, lowered_nhocohcw(1, slices, outer, rows + 2, inner, k.hw)),
                   lowered_filter_of(tensor_of(nhwc(k.c, 3, 3, k.c), k.filter_type(), k.f)),
                   lowered_bias_of(bias),
                   declared(lowered_nhocohcw(1, slices, outer, rows, inner, k.hw),
                            qu8(kConvOutputZero, kConvOutputScale))});
  }

  npu_ir::OperatorOption record() const {
    npu_ir::op::LowLevelConv2d conv;
    conv.input = ix(0);
    conv.filter = ix(1);
    conv.bias = ix(2);
    conv.output = ix(3);
    conv.horizontal_padding = {1, 1};
    conv.stride = {1, 1};
    conv.dilation = {1, 1};
    conv.original_filter_shape = npu_ir_common::LabeledShape::new_4d({k.c, 3, 3, k.c});
    return conv;
  }

  // Each slice as its kernel call takes it: [1, rows + 2, hw + 2, c],
  // padded with the zero point.
  std::vector<nd::Array<std::uint8_t>> padded_slices() const {
    std::vector<nd::Array<std::uint8_t>> all;
    const std::size_t w = k.hw + 2;
    for (std::size_t s = 0; s < slices; ++s) {
      std::vector<std::uint8_t> v((rows + 2) * w * k.c, kConvInputZero);
      for (std::size_t r = 0; r < rows + 2; ++r) {
        const std::size_t from = (s * (rows + 2) + r) * k.hw * k.c;
        std::copy_n(haloed.begin() + static_cast<std::ptrdiff_t>(from), k.hw * k.c,
                    v.begin() + static_cast<std::ptrdiff_t>((r * w + 1) * k.c));
      }
      all.push_back(nd::Array<std::uint8_t>::from_vec({1, rows + 2, w, k.c}, std::move(v)).value());
    }
    return all;
  }
};

void set_lowered_counters(benchmark::State& state, const ConvCase& k) {
  const double macs = double(k.hw) * double(k.hw) * double(k.c) * double(9 * k.c);
  state.counters["MAC/s"] = benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LowLevelConv2dEntry(benchmark::State& state) {
  const ConvCase k(state.range(0), state.range(1));
  const LoweredConvCase lowered(k, state.range(3));
  const TensorMap tensors = lowered.tensors();
  const npu_ir::OperatorOption op = lowered.record();
  time_entry(state, op, tensors, static_cast<int>(state.range(2)));
  set_lowered_counters(state, k);
}

// The kernel calls of LowLevelConv2d's slices alone, one after another.
void BM_LowLevelConv2dKernels(benchmark::State& state) {
  const ConvCase k(state.range(0), state.range(1));
  const LoweredConvCase lowered(k);
  const auto params = k.requant_params();
  const auto slices = lowered.padded_slices();
  const auto filter = nd::Array<std::uint8_t>::from_vec({k.c, 3, 3, k.c}, k.f).value();
  const auto bias = nd::Array<std::int32_t>::from_vec({k.c}, k.bias).value();
  for (auto _ : state) {
    for (const auto& slice : slices) {
      auto out = npu_alu::quantized_conv2d<std::uint8_t>(params, slice.view(), filter.view(),
                                                         bias.view(), {1, 1}, {1, 1}, 1);
      benchmark::DoNotOptimize(out);
    }
  }
  set_lowered_counters(state, k);
}

BENCHMARK(BM_Conv3x3ArmEntry)
    ->Args({32, 16, 1})
    ->Args({32, 16, 4})
    ->Args({56, 64, 1})
    ->Args({56, 64, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Conv3x3ArmKernel)->Args({32, 16})->Args({56, 64})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Conv3x3ArmOrtQLinearConv)
    ->Args({32, 16, 1})
    ->Args({32, 16, 4})
    ->Args({56, 64, 1})
    ->Args({56, 64, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// CPU time here is the whole process's, every pool thread's work and wait
// counted: on a shared machine its ratio to one thread's shows what four
// threads would gain on cores of their own, whatever share they were given.
// Two slices or one (the height cut in two or not at all, the channels in
// 32 or 64) leave threads without a slice of their own.
BENCHMARK(BM_LowLevelConv2dEntry)
    ->Args({32, 16, 1, 8})
    ->Args({32, 16, 4, 8})
    ->Args({56, 64, 1, 8})
    ->Args({56, 64, 4, 8})
    ->Args({56, 64, 1, 2})
    ->Args({56, 64, 4, 2})
    ->Args({56, 64, 1, 1})
    ->Args({56, 64, 4, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_LowLevelConv2dKernels)->Args({32, 16})->Args({56, 64})->Unit(benchmark::kMicrosecond);

}  // namespace
