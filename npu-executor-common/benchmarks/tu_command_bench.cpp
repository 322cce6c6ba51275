// An i8 3 x 3 convolution, 64 to 64 channels on 56 x 56 (padding 1), as a
// CorvantaCommand through execute_operator on the "corvanta" chip: the
// fetch sequencer and network over the rows of every output pixel's
// windows, the register-file sequencer beside the feed buffer (a fork-join
// pair on the pool), the dot-product engine and the commit of the i32
// accumulators; on 1 and 4 pool threads. Against a naive i32 loop over the
// same multiply-adds and against npu_alu::quantized_conv2d on the same
// operands.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-alu/src/quantization/convolution.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-executor-common/tests/support/tu_convolution.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

// Named: the benchmarks of this folder share unity units.
namespace tu_command_bench {

namespace cv = npu_ir::tu_ops::corvanta;
namespace nd = npu_utils::nd;
using namespace npu_executor;
using namespace npu_executor::testing;

constexpr std::uint64_t kSide = 56;
constexpr std::uint64_t kChannels = 64;

const TuConvolution& convolution() {
  static const TuConvolution c = TuConvolution::with_pattern(kSide, kSide, kChannels, kChannels, 1);
  return c;
}

void BM_CorvantaCommandConvolution(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig chip(*npu_config::config_from_name("corvanta"));
  const TuConvolution& conv = convolution();
  const auto& config = npu_config::global_config();
  std::vector<Tensor> tensors;
  tensors.push_back(
      tensor_of(TensorShape(conv.rows_shape()), qi8(0, 1.0), values_of<std::int8_t>(conv.rows())));
  tensors.push_back(tensor_of(TensorShape(conv.filter_shape()), qi8(0, 1.0),
                              values_of<std::int8_t>(conv.filter_rows())));
  const npu_ir_common::BufferShape image(
      {{npu_ir_common::AxisTag::label("N"), config.num_slices}}, {},
      {{npu_ir_common::AxisTag::label("C"), config.register_file_size}}, 1);
  tensors.push_back(declared(TensorShape(image), qi8(0, 1.0)));
  const auto shape = conv.output_shape();
  if (!shape) return state.SkipWithError(shape.error().message().c_str());
  tensors.push_back(declared(TensorShape(*shape), qi32(1.0)));

  npu_ir::op::CorvantaCommand store;
  store.sram_inputs = {ix(1)};
  store.outputs = {ix(2)};
  store.inner = cv::Command::StoTrf{cv::CommandStoTrf{conv.filter_load()}};
  const TensorMap before = map_of(tensors);
  auto loaded = execute_operator(store, before, {});
  if (!loaded) return state.SkipWithError(loaded.error().message().c_str());
  if (!tensors[2].set_buffer(std::move((*loaded)[0].buffer)))
    return state.SkipWithError("the register-file image does not fit");
  const TensorMap map = map_of(tensors);

  const auto exec = conv.tu_exec();
  if (!exec) return state.SkipWithError(exec.error().message().c_str());
  npu_ir::op::CorvantaCommand pass;
  pass.sram_inputs = {ix(0)};
  pass.trf = ix(2);
  pass.outputs = {ix(3)};
  pass.inner = cv::Command::TuExec{*exec};
  const npu_ir::OperatorOption option(pass);
  npu_utils::with_parallel_threads(static_cast<int>(state.range(0)), [&] {
    for (auto _ : state) {
      auto out = execute_operator(option, map, {});
      if (!out) return state.SkipWithError(out.error().message().c_str());
      benchmark::DoNotOptimize((*out)[0].buffer.data());
    }
  });
  state.counters["MACs"] = static_cast<double>(conv.pixels() * 9 * kChannels * kChannels);
}

void BM_NaiveI32Convolution(benchmark::State& state) {
  const TuConvolution& conv = convolution();
  std::vector<std::int32_t> out(kSide * kSide * kChannels);
  for (auto _ : state) {
    for (std::uint64_t y = 0; y < kSide; ++y)
      for (std::uint64_t x = 0; x < kSide; ++x)
        for (std::uint64_t o = 0; o < kChannels; ++o) {
          std::int32_t sum = 0;
          for (std::uint64_t t = 0; t < 9; ++t) {
            const std::int64_t sy = static_cast<std::int64_t>(y + t / 3) - 1;
            const std::int64_t sx = static_cast<std::int64_t>(x + t % 3) - 1;
            if (sy < 0 || sx < 0 || sy >= static_cast<std::int64_t>(kSide) ||
                sx >= static_cast<std::int64_t>(kSide))
              continue;
            const std::int8_t* in = conv.image.data() + (static_cast<std::uint64_t>(sy) * kSide +
                                                         static_cast<std::uint64_t>(sx)) *
                                                            kChannels;
            const std::int8_t* w = conv.filter.data() + (o * 9 + t) * kChannels;
            for (std::uint64_t c = 0; c < kChannels; ++c) sum += std::int32_t{in[c]} * w[c];
          }
          out[(y * kSide + x) * kChannels + o] = sum;
        }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_QuantizedConv2dConvolution(benchmark::State& state) {
  const TuConvolution& conv = convolution();
  // The padded image, since the kernel pads nothing itself.
  std::vector<std::int8_t> padded((kSide + 2) * (kSide + 2) * kChannels, 0);
  for (std::uint64_t y = 0; y < kSide; ++y)
    std::memcpy(padded.data() + ((y + 1) * (kSide + 2) + 1) * kChannels,
                conv.image.data() + y * kSide * kChannels, kSide * kChannels);
  const std::size_t in_shape[] = {kSide + 2, kSide + 2, kChannels};
  const std::size_t f_shape[] = {kChannels, 3, 3, kChannels};
  const std::size_t b_shape[] = {kChannels};
  const auto input = nd::View<std::int8_t>::from_shape(padded, in_shape).value();
  const auto filter = nd::View<std::int8_t>::from_shape(conv.filter, f_shape).value();
  const std::vector<std::int32_t> bias(kChannels, 0);
  const auto b = nd::View<std::int32_t>::from_shape(bias, b_shape).value();
  const std::vector<double> scales(kChannels, 1.0 / 4096);
  const auto params = npu_alu::ConvRequantParams::create(
                          scales, 0, std::vector<std::int32_t>(kChannels, 0), 0, 1.0, 1.0)
                          .value();
  npu_utils::with_parallel_threads(1, [&] {
    for (auto _ : state) {
      auto out =
          npu_alu::quantized_conv2d<std::int8_t>(params, input, filter, b, {1, 1}, {1, 1}, 1);
      if (!out) return state.SkipWithError(out.error().message().c_str());
      benchmark::DoNotOptimize(out->data());
    }
  });
}

}  // namespace tu_command_bench

BENCHMARK(tu_command_bench::BM_CorvantaCommandConvolution)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(tu_command_bench::BM_NaiveI32Convolution)->Unit(benchmark::kMillisecond);
BENCHMARK(tu_command_bench::BM_QuantizedConv2dConvolution)->Unit(benchmark::kMillisecond);
