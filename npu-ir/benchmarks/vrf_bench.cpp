// The vector-register-file sequencer on the "corvanta" chip (64 slices, an
// access width of 8) over a 3 MiB f32 operand of 32-element rows padded to
// 40: a contiguous read (3 MiB out) and a broadcast read (every element over
// 8 lanes, 24 MiB out), against memcpy of the output's bytes into a new
// buffer in the same run. Compare the bytes/s of the rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/benchmarks/copy_baseline.h"
#include "npu-ir/src/tu_ops/corvanta/register_files.h"

// Named: the benchmarks of this folder share a unity unit.
namespace vrf_bench {

using npu_ir_common::AxisTag;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
namespace cv = npu_ir::tu_ops::corvanta;

constexpr std::uint64_t kSlices = 64;
constexpr std::uint64_t kRow = 32;
constexpr std::uint64_t kPaddedRow = 40;
// 3 MiB of f32 values in all.
constexpr std::uint64_t kRows = (3u << 20) / 4 / kSlices / kRow;

cv::VectorRegisterFileIndexer indexer(bool broadcast) {
  cv::VectorRegisterFileIndexer x;
  x.sequencer.source_shape =
      BufferShape({{AxisTag::label("N"), kSlices}}, {{AxisTag::label("R"), kRows}},
                  {{AxisTag::label("C"), kRow}}, kPaddedRow);
  x.sequencer.element_type = ElementType(ElementKind::Float32);
  x.indexer_module = cv::CorvantaAlu::FpDiv;
  x.read_mode = broadcast ? cv::ReadMode::BroadcastRead : cv::ReadMode::ContiguousRead;
  return x;
}

std::size_t output_bytes(bool broadcast) {
  return kSlices * kRows * kRow * 4 * (broadcast ? 8 : 1);
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MiB"] = static_cast<double>(bytes >> 20);
}

void BM_MemcpyOutputIntoNewBuffer(benchmark::State& state) {
  const std::size_t bytes = output_bytes(state.range(0) != 0);
  npu_ir::benchmarks::time_memcpy_into_new_buffer(state, bytes);
  report(state, bytes);
}

void BM_VrfSequencer(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig scoped(*npu_config::Config::from_name("corvanta"));
  const bool broadcast = state.range(0) != 0;
  const auto x = indexer(broadcast);
  const Buffer input =
      Buffer::from_vec(std::vector<std::uint8_t>(kSlices * kRows * kPaddedRow * 4, 7));
  for (auto _ : state) {
    auto out = x.execute(input);
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->buffer().data());
  }
  report(state, output_bytes(broadcast));
}

}  // namespace vrf_bench

BENCHMARK(vrf_bench::BM_MemcpyOutputIntoNewBuffer)
    ->ArgName("broadcast")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(vrf_bench::BM_VrfSequencer)
    ->ArgName("broadcast")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
