// The records of a compiled program that the metadata reads: the tensors by
// 32-bit index, the model sources, and the inputs and outputs of all models
// with their per-model ranges and names. The NPU task table, profile points
// and memory needs are in the executable's description (description_fields.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-ir/src/oskavel_ir/executable.h"

namespace oskavel_compiler {

using TensorIndex = std::uint32_t;

struct TensorInfo {
  npu_ir_common::TensorShape shape;
  // Bytes of the tensor on the device: its byte size rounded up to the
  // device's transfer alignment (the DRAM bulk for labeled, tagged and
  // strided shapes, the bulk times the slice count for others).
  std::uint64_t size = 0;
  npu_ir_common::ElementType element_type;
};

struct ModelSourceInfo {
  std::uint64_t size = 0;
  std::optional<std::filesystem::path> path;
};

struct CompiledProgram {
  std::unordered_map<TensorIndex, TensorInfo> tensors;
  npu_ir::Executable executable;
  std::vector<ModelSourceInfo> sources;
  std::vector<TensorIndex> inputs;
  std::vector<TensorIndex> outputs;
  std::vector<std::uint64_t> input_counts;
  std::vector<std::uint64_t> output_counts;
  // Running sums of the counts, starting at 0 (one more entry than models).
  std::vector<std::uint64_t> input_offsets;
  std::vector<std::uint64_t> output_offsets;
  // One optional name per entry of `inputs` / `outputs`; empty when the
  // models' names could not be read.
  std::vector<std::optional<std::string>> input_names;
  std::vector<std::optional<std::string>> output_names;
};

}  // namespace oskavel_compiler
