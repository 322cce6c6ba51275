// Turns a decoded executable and the models it was compiled from into the
// compiled model the runtime keeps: 32-bit tensor indexes, a table of tensor
// descriptions, per-model ranges of inputs and outputs, names and metadata.
#pragma once

#include <span>
#include <vector>

#include "npu-ir/src/oskavel_ir/executable.h"
#include "oskavel-compiler/src/bridge/bridge_error.h"
#include "oskavel-compiler/src/metadata/compiled_program.h"
#include "oskavel-compiler/src/metadata/model_metadata.h"
#include "oskavel-compiler/src/model/model_id.h"
#include "oskavel-compiler/src/model/model_source.h"

namespace oskavel_compiler {

struct CompiledModel {
  std::vector<ModelMetadata> model_metadata;
  CompiledProgram program;

  // The runtime runs executable programs only, the one form assembled here.
  [[nodiscard]] TargetIr target_ir() const { return TargetIr::Enf; }
  // The number of loaded models the program was compiled from.
  [[nodiscard]] std::size_t model_count() const { return program.sources.size(); }
};

// What a compiler's output must satisfy to be represented: every tensor
// index below 2^32 with a size on the device, one count per model in each
// list, the counts summing to the program's inputs and outputs, every input
// and output among the tensors. Otherwise the text says what is wrong.
[[nodiscard]] npu_utils::Result<void> check_representable(const npu_ir::Executable& executable,
                                                          std::size_t models,
                                                          std::span<const std::uint64_t> inputs,
                                                          std::span<const std::uint64_t> outputs);

// Assumes `check_representable` holds. Names come from the model files;
// when they cannot be read the inputs and outputs stay unnamed.
CompiledModel assemble_compiled_model(npu_ir::Executable executable,
                                      std::span<const LoadedModel> models,
                                      std::vector<std::uint64_t> input_counts,
                                      std::vector<std::uint64_t> output_counts);

}  // namespace oskavel_compiler
