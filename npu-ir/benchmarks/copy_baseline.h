// The baseline of the stage benchmarks: memcpy of `bytes` into a buffer
// allocated for it, as each stage allocates its output.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"

namespace npu_ir::benchmarks {

inline void time_memcpy_into_new_buffer(benchmark::State& state, std::size_t bytes) {
  const std::vector<std::uint8_t> from(bytes, 7);
  for (auto _ : state) {
    auto to = npu_ir_common::Buffer::alloc_for_overwrite(bytes).value();
    std::memcpy(to.as_mut_slice().data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace npu_ir::benchmarks
