// The second-generation fetch side on a 3 MiB and a 25 MiB Int8 operand of
// contiguous rows (on the "corvanta" chip, 64 slices): the fetch sequencer
// followed by the fetch network (Direct), against memcpy of the same bytes
// in the same run, into a preallocated buffer and into a new one. Compare
// the bytes/s of the rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/benchmarks/copy_baseline.h"
#include "npu-ir/src/tu_ops/corvanta/fetch.h"

namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
namespace cv = npu_ir::tu_ops::corvanta;

constexpr std::uint64_t kRow = 32;

// Rows of 32 bytes in each of the 64 slices: 3 MiB or 25 MiB in all.
std::uint64_t rows_per_slice(std::int64_t large) {
  return (large ? 25u : 3u) << 20 >> 6 >> 5;
}

BufferShape operand(std::uint64_t rows) {
  return BufferShape({{AxisTag::label("N"), 64}}, {{AxisTag::label("R"), rows}},
                     {{AxisTag::label("C"), kRow}}, 8);
}

const npu_config::Config& chip() {
  return *npu_config::Config::from_name("corvanta");
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MiB"] = static_cast<double>(bytes >> 20);
}

void BM_Memcpy(benchmark::State& state) {
  const std::size_t bytes = 64 * rows_per_slice(state.range(0)) * kRow;
  std::vector<std::uint8_t> from(bytes, 7);
  std::vector<std::uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  report(state, bytes);
}

// memcpy into a buffer allocated for it, as each stage allocates its output.
void BM_MemcpyIntoNewBuffer(benchmark::State& state) {
  const std::size_t bytes = 64 * rows_per_slice(state.range(0)) * kRow;
  npu_ir::benchmarks::time_memcpy_into_new_buffer(state, bytes);
  report(state, bytes);
}

void BM_FetchThenNetwork(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig scoped(chip());
  const std::uint64_t rows = rows_per_slice(state.range(0));
  const std::size_t bytes = 64 * rows * kRow;
  auto fetch = cv::FetchSequencer::create(
      operand(rows), ElementType::int8_from_scale(0, 1.0).value(), std::nullopt, std::nullopt);
  if (!fetch) {
    state.SkipWithError(fetch.error().message().c_str());
    return;
  }
  cv::FetchNetwork network;
  network.input_shape = operand(rows);
  network.element_type = ElementType::int8_from_scale(0, 1.0).value();
  network.flit_size = kRow;
  const Buffer input = Buffer::from_vec(std::vector<std::uint8_t>(bytes, 7));
  for (auto _ : state) {
    auto fetched = fetch->execute(std::span(&input, 1));
    if (!fetched) {
      state.SkipWithError(fetched.error().message().c_str());
      return;
    }
    auto delivered = network.execute(fetched->buffer());
    if (!delivered) {
      state.SkipWithError(delivered.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(delivered->buffer().data());
  }
  report(state, bytes);
}

}  // namespace

BENCHMARK(BM_Memcpy)->ArgName("25MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyIntoNewBuffer)->ArgName("25MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FetchThenNetwork)->ArgName("25MiB")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
