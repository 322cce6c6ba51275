// Decoding and encoding a whole compiled program (container, payload and
// checksum) whose bulk is operator records, against memcpy of the same bytes
// in the same run: a low-level program of 256 tensors and 20000 execution
// steps (convolutions, pools, additions, reshapes, instruction words, loads,
// stores, barriers), and the container's checksum alone. Compare the bytes/s
// of each row. The decode's row frees each decoded program inside the timed
// loop; the decode alone keeps them and frees them with the clock stopped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/oskavel_ir/oskavel_ir.h"

namespace {

using npu_ir::ExecutionStep;
using npu_ir::LowLevelIr;
using npu_ir::Operator;
using npu_ir::OskavelIr;
using npu_ir_common::TensorIndex;

TensorIndex program_index(std::uint64_t v) {
  return TensorIndex{v % 256};
}

Operator step_operator(std::uint64_t i) {
  const std::string name = fmt::format("model/block_{}/layer_{}/op", i / 16, i % 16);
  switch (i % 5) {
    case 0: {
      npu_ir::op::Conv2d c;
      c.input = program_index(i);
      c.filter = program_index(i + 1);
      c.bias = program_index(i + 2);
      c.output = program_index(i + 3);
      c.groups = 1;
      return {name, c};
    }
    case 1: {
      npu_ir::op::AveragePool2d p;
      p.input = program_index(i);
      p.output = program_index(i + 1);
      return {name, p};
    }
    case 2:
      return {name, npu_ir::op::Add{program_index(i), program_index(i + 1), program_index(i + 2)}};
    case 3:
      return {name, npu_ir::op::Reshape{program_index(i), program_index(i + 1)}};
    default: {
      npu_ir::op::IsaInstruction isa;
      isa.inputs = {program_index(i), program_index(i + 1)};
      isa.output = program_index(i + 2);
      std::vector<std::uint8_t> words(96);
      for (std::size_t k = 0; k < words.size(); ++k) words[k] = static_cast<std::uint8_t>(i + k);
      isa.instructions.buffer = npu_ir_common::Buffer::from_vec(std::move(words));
      return {name, std::move(isa)};
    }
  }
}

std::vector<std::uint8_t> program_bytes() {
  LowLevelIr lir;
  for (std::uint64_t t = 0; t < 256; ++t) {
    auto tensor = npu_ir_common::Tensor::without_buffer(
        npu_ir_common::TensorShape(
            npu_ir_common::LabeledShape::from_nhwc_array({1, 8 + t % 8, 8, 16})),
        npu_ir_common::ElementType::float32());
    tensor.set_name(fmt::format("tensor_{}", t));
    lir.tensors.insert(TensorIndex{t}, std::move(tensor));
  }
  lir.inputs = {TensorIndex{0}};
  lir.outputs = {TensorIndex{255}};
  npu_ir::Execution execution;
  for (std::uint64_t i = 0; i < 20000; ++i) {
    if (i % 8 == 6) {
      execution.steps.emplace_back(npu_ir::Load{program_index(i), i});
    } else if (i % 8 == 7) {
      execution.steps.emplace_back(i % 64 == 63
                                       ? ExecutionStep::barrier()
                                       : ExecutionStep(npu_ir::Store{i, program_index(i)}));
    } else {
      execution.steps.emplace_back(step_operator(i));
    }
  }
  npu_ir::PeExecution pe;
  pe.executions.push_back(std::move(execution));
  lir.pe_executions.push_back(std::move(pe));
  return OskavelIr::lir(std::move(lir)).to_bytes();
}

const std::vector<std::uint8_t>& program() {
  static const std::vector<std::uint8_t> bytes = program_bytes();
  return bytes;
}

void BM_ProgramMemcpy(benchmark::State& state) {
  const auto& from = program();
  std::vector<std::uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.size()));
}

// The container's CRC-32 alone, which every decode computes.
void BM_ProgramChecksum(benchmark::State& state) {
  const auto& bytes = program();
  for (auto _ : state) benchmark::DoNotOptimize(npu_ir::codec::payload_checksum(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ProgramDecode(benchmark::State& state) {
  const auto& bytes = program();
  for (auto _ : state) {
    auto decoded = OskavelIr::from_bytes(bytes);
    if (!decoded) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The decode without the release of what it built: programs are kept and
// freed a batch at a time outside the timed part.
void BM_ProgramDecodeAlone(benchmark::State& state) {
  const auto& bytes = program();
  constexpr std::size_t kBatch = 8;
  std::vector<npu_utils::Result<OskavelIr>> kept;
  kept.reserve(kBatch);
  for (auto _ : state) {
    kept.push_back(OskavelIr::from_bytes(bytes));
    if (!kept.back()) state.SkipWithError("decoding failed");
    if (kept.size() == kBatch) {
      state.PauseTiming();
      kept.clear();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ProgramEncode(benchmark::State& state) {
  const auto& bytes = program();
  const OskavelIr decoded = *OskavelIr::from_bytes(bytes);
  for (auto _ : state) {
    auto encoded = decoded.to_bytes();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_ProgramMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgramChecksum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgramDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgramDecodeAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgramEncode)->Unit(benchmark::kMicrosecond);

}  // namespace
