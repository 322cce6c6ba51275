// Our quantised 3x3 convolutions (u8, per-channel requantisation), full and
// depthwise, against ONNX Runtime's QLinearConv on one thread and the full
// one against the naive loop, on the same tensors and factors, in one run.
// ONNX Runtime reads channels-first input (its own layout) with the filter
// and bias as model constants.
#include <benchmark/benchmark.h>

#include <random>

#include "npu-alu/src/quantization/convolution.h"
#include "npu-alu/src/quantization/depthwise_convolution.h"
#include "npu-alu/tests/conv_reference.h"
#include "onnxrt/src/session.h"
#include "onnxrt/tests/conv_models.h"

namespace onnxrt {
namespace {

using npu_alu::ConvRequantParams;
using npu_utils::nd::Array;

constexpr double kInputScale = 0.01, kOutputScale = 2.0;
constexpr std::uint8_t kInputZero = 119, kFilterZero = 127, kOutputZero = 128;

// A 3x3 convolution c -> c over hw x hw without padding, full (filter
// [c, 3, 3, c]) or depthwise (filter [3, 3, c]); QLinearConv takes one filter
// zero point, so every channel shares it here.
struct Case {
  std::size_t hw, c;
  bool depthwise;
  std::vector<std::uint8_t> x, f;
  std::vector<std::int32_t> bias;
  std::vector<double> scales;
  ConvRequantParams params;
  Array<std::uint8_t> input, filter;
  Array<std::int32_t> bias_array;

  Case(std::size_t hw_, std::size_t c_, bool depthwise_ = false)
      : hw(hw_), c(c_), depthwise(depthwise_) {
    // A fixed seed gives equal tensors and factors to every case built with the same arguments, so
    // separately run benchmarks work on the same data.
    std::mt19937 rng(42);
    x = npu_alu::testing::random_values<std::uint8_t>(rng, hw * hw * c);
    // A full filter holds c * 9 * c values, a depthwise one 9 * c: for 64 channels that is 36864
    // against 576.
    f = npu_alu::testing::random_values<std::uint8_t>(rng, (depthwise ? 1 : c) * 9 * c);
    bias.assign(c, 1234);
    std::uniform_real_distribution<double> scale(0.2, 1.0);
    scales.resize(c);
    for (auto& s : scales) s = scale(rng);
    // The factor applied to a channel's sum is input scale * filter scale / output scale, so
    // filter scales from 0.2 to 1.0 give factors from 0.001 to 0.005.
    params =
        ConvRequantParams::create(scales, kInputZero, std::vector<std::int32_t>(c, kFilterZero),
                                  kOutputZero, kInputScale, kOutputScale)
            .value();
    // The arrays take copies, because the plain vectors are still needed for ONNX Runtime's layout
    // and for the naive loop.
    input = Array<std::uint8_t>::from_vec({1, hw, hw, c}, std::vector(x)).value();
    filter = depthwise ? Array<std::uint8_t>::from_vec({3, 3, c}, std::vector(f)).value()
                       : Array<std::uint8_t>::from_vec({c, 3, 3, c}, std::vector(f)).value();
    bias_array = Array<std::int32_t>::from_vec({c}, std::vector(bias)).value();
  }

  // Describes the same convolution to the model builder; depthwise is expressed as one group per
  // channel.
  testing::Conv2dShape shape() const {
    const auto n = static_cast<std::int64_t>(hw), ch = static_cast<std::int64_t>(c);
    return {
        .n = 1, .c = ch, .h = n, .w = n, .oc = ch, .kh = 3, .kw = 3, .groups = depthwise ? ch : 1};
  }

  // ONNX's filter layout: [oc, c / groups, 3, 3].
  std::vector<std::uint8_t> filter_oihw() const {
    // The depthwise filter is viewed as [1, 3, 3, c] and its last axis moved to the front, giving
    // [c, 1, 3, 3], which is the layout above with c groups.
    return depthwise ? testing::permute4(f, {1, 3, 3, c}, {3, 0, 1, 2})
                     : testing::to_channels_first(f, {c, 3, 3, c});
  }

  npu_utils::Result<Array<std::uint8_t>> run() const {
    if (depthwise)
      return npu_alu::quantized_depthwise_conv2d<std::uint8_t>(params, input.view(), filter.view(),
                                                               bias_array.view(), {});
    return npu_alu::quantized_conv2d<std::uint8_t>(params, input.view(), filter.view(),
                                                   bias_array.view(), {1, 1}, {1, 1}, 1);
  }
};

void set_counters(benchmark::State& state, const Case& k) {
  // Without padding a 3x3 filter loses two positions per axis. For 32x32 with 16 channels that is
  // 30 * 30 * 16 * 144 = 2073600 multiplications; depthwise drops the factor c, as each output
  // channel reads one input channel.
  const double macs =
      double(k.hw - 2) * double(k.hw - 2) * double(k.c) * double(9 * (k.depthwise ? 1 : k.c));
  // The count is for one iteration; this flag multiplies it by the iterations and divides by the
  // time.
  state.counters["MAC/s"] = benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
}

void run_ours(benchmark::State& state, const Case& k) {
  // The output is created and destroyed inside the loop, so its allocation is timed along with the
  // arithmetic.
  for (auto _ : state) {
    auto out = k.run();
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, k);
}

void run_ort(benchmark::State& state, const Case& k) {
  const auto s = k.shape();
  const auto filter_oihw = k.filter_oihw();
  const testing::QLinearConvQuant q{
      .x_scale = static_cast<float>(kInputScale),
      .x_zero = kInputZero,
      .w_scales = std::vector<float>(k.scales.begin(), k.scales.end()),
      .w_zero = kFilterZero,
      .y_scale = static_cast<float>(kOutputScale),
      .y_zero = kOutputZero,
  };
  const std::string model = testing::qlinear_conv_model(s, q, filter_oihw, k.bias);
  auto env = OrtSharedEnv::create(2, "").value();
  env->disable_telemetry_events();
  auto options = OrtSessionOptions::create();
  // Must be set before the session is created from these options.
  if (!options.set_intra_op_threads(1)) return state.SkipWithError("thread option failed");
  auto session =
      OrtSession::from_bytes(env, std::as_bytes(std::span(model.data(), model.size())), options);
  if (!session) return state.SkipWithError(session.error().to_string().c_str());

  // The input tensor lies over this vector, so it has to stay alive and unmoved until the last
  // run.
  auto x_nchw = testing::to_channels_first(k.x, {1, k.hw, k.hw, k.c});
  const auto memory = OrtMemoryInfo::cpu();
  const std::array<std::int64_t, 4> dims{s.n, s.c, s.h, s.w};
  std::array<OrtValue, 1> in{OrtValue::over(memory, std::span(x_nchw), dims).value()};
  const std::array<std::string, 1> in_names{"x"}, out_names{"y"};

  // Same factors: ONNX Runtime's float rescale may round a tie the other
  // way, never further.
  {
    std::array<OrtValue, 1> out;
    if (!session->run_named(in_names, in, out_names, out)) return state.SkipWithError("run failed");
    // Brought back to channels-last so that both outputs can be compared at the same index. The
    // spatial size is hw - 2, as in our result.
    const auto theirs = testing::to_channels_last(
        std::vector<std::uint8_t>(out[0].tensor_data<std::uint8_t>()->begin(),
                                  out[0].tensor_data<std::uint8_t>()->end()),
        {1, k.c, k.hw - 2, k.hw - 2});
    // The comparison runs once, ahead of the timed loop, so its cost is not measured, and a
    // mismatch ends the benchmark before any timing is reported.
    const auto ours = k.run().value();
    for (std::size_t i = 0; i < theirs.size(); ++i)
      if (std::abs(int(theirs[i]) - int(ours.data()[i])) > 1)
        return state.SkipWithError("outputs differ by more than one step");
  }

  for (auto _ : state) {
    std::array<OrtValue, 1> out;
    if (!session->run_named(in_names, in, out_names, out)) return state.SkipWithError("run failed");
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, k);
}

void BM_Conv3x3_Ours(benchmark::State& state) {
  // The first argument is the image's side, the second the channel count. The case is built before
  // the timed loop starts and lives until the call returns.
  run_ours(state, Case(state.range(0), state.range(1)));
}
void BM_Conv3x3_OrtQLinearConv(benchmark::State& state) {
  run_ort(state, Case(state.range(0), state.range(1)));
}
void BM_Conv3x3Depthwise_Ours(benchmark::State& state) {
  run_ours(state, Case(state.range(0), state.range(1), true));
}
void BM_Conv3x3Depthwise_OrtQLinearConv(benchmark::State& state) {
  run_ort(state, Case(state.range(0), state.range(1), true));
}

void BM_Conv3x3_NaiveLoop(benchmark::State& state) {
  const Case k(state.range(0), state.range(1));
  for (auto _ : state) {
    // Produces the raw 32-bit sums from the same offsets as our kernel; scaling to u8 follows as a
    // separate pass, and both are timed.
    const auto sums = npu_alu::testing::naive_conv2d_sums<std::uint8_t>(
        k.x, 1, k.hw, k.hw, k.c, k.f, k.c, 3, 3, 1, 1, 1, 1, 1, k.bias, k.params.input_offset,
        k.params.filter_offsets);
    std::vector<std::uint8_t> out(sums.size());
    // Channels are the innermost axis, so `i % k.c` finds the channel whose factor applies: with
    // 16 channels, element 35 belongs to channel 3.
    for (std::size_t i = 0; i < sums.size(); ++i)
      out[i] = npu_alu::testing::clamp_output<std::uint8_t>(sums[i], k.params, i % k.c);
    benchmark::DoNotOptimize(out);
  }
  set_counters(state, k);
}

// The argument pairs must stay the same across the full variants, or their times no longer
// describe equal work.
BENCHMARK(BM_Conv3x3_Ours)->Args({32, 16})->Args({56, 64})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Conv3x3_OrtQLinearConv)->Args({32, 16})->Args({56, 64})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Conv3x3_NaiveLoop)->Args({32, 16})->Args({56, 64})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Conv3x3Depthwise_Ours)->Args({56, 64})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Conv3x3Depthwise_OrtQLinearConv)->Args({56, 64})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace onnxrt
