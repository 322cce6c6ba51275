// The valid-count generator on a 25 MiB f32 layout (64 slices of rows of a
// padded channel axis): the slot walk flag by flag, the byte mask, and
// masking the buffer, against memcpy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir/src/tu_ops/valid_count_generator.h"

namespace {

using npu_ir::tu_ops::ValidCountGenerator;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagLabel;
using npu_ir_common::BufferShape;

// 64 x 3200 x 32 f32 slots: C of 100 over rows of 4 x 32 (28 padding slots
// in every 128), H of 800 rows per slice.
constexpr std::uint64_t kSlots = 64ull * 3200 * 32;

ValidCountGenerator generator() {
  const auto stride = [](const char* l, std::uint64_t s) {
    return AxisTag::label_stride(AxisTagLabel::fixed(l), s);
  };
  BufferShape shape({{stride("H", 800), 64}}, {{stride("H", 1), 800}, {stride("C", 32), 4}},
                    {{stride("C", 1), 32}}, 32);
  return ValidCountGenerator::execute(shape,
                                      {{AxisTag::label("H"), 64 * 800}, {AxisTag::label("C"), 100}})
      .value();
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSlots * 4));
}

void BM_Memcpy25MiB(benchmark::State& state) {
  std::vector<float> from(kSlots, 1.0f);
  std::vector<float> to(kSlots);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kSlots * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  report(state);
}

void BM_ValidCountWalk(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig chip(*npu_config::Config::from_name("corvanta"));
  const auto g = generator();
  for (auto _ : state) {
    std::uint64_t valid = 0;
    auto it = g.iter();
    while (auto f = it.next()) valid += *f;
    benchmark::DoNotOptimize(valid);
  }
  report(state);
}

void BM_ValidMask(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig chip(*npu_config::Config::from_name("corvanta"));
  const auto g = generator();
  for (auto _ : state) benchmark::DoNotOptimize(g.valid_mask().value().data());
  report(state);
}

void BM_MaskBuffer(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig chip(*npu_config::Config::from_name("corvanta"));
  const auto g = generator();
  const auto input = npu_ir_common::Buffer::from_vec(std::vector<float>(kSlots, 1.0f));
  for (auto _ : state) benchmark::DoNotOptimize(g.mask_buffer(input, -1.0f).value().data());
  report(state);
}

}  // namespace

BENCHMARK(BM_Memcpy25MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidCountWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidMask)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaskBuffer)->Unit(benchmark::kMicrosecond);
