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

#include "npu-alu/benchmarks/conv3x3_baselines.h"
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
using namespace npu_executor;
using namespace npu_executor::testing;

constexpr std::uint64_t kSide = 56;
constexpr std::uint64_t kChannels = 64;

const TuConvolution& convolution() {
  static const TuConvolution c = TuConvolution::with_pattern(kSide, kSide, kChannels, kChannels, 1);
  return c;
}

void BM_CorvantaCommandConvolution(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig chip(*npu_config::Config::from_name("corvanta"));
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
  npu_alu::bench::time_naive_conv3x3<std::int32_t>(state, conv.image, conv.filter, kSide,
                                                   kChannels);
}

void BM_QuantizedConv2dConvolution(benchmark::State& state) {
  const TuConvolution& conv = convolution();
  npu_alu::bench::time_quantized_conv3x3(state, conv.image, conv.filter, kSide, kChannels);
}

}  // namespace tu_command_bench

BENCHMARK(tu_command_bench::BM_CorvantaCommandConvolution)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(tu_command_bench::BM_NaiveI32Convolution)->Unit(benchmark::kMillisecond);
BENCHMARK(tu_command_bench::BM_QuantizedConv2dConvolution)->Unit(benchmark::kMillisecond);
