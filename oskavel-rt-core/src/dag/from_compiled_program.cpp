// Conversion of a compiled program into the task graph's input.
#include "oskavel-rt-core/src/dag/from_compiled_program.h"

#include "oskavel-compiler/src/metadata/description_fields.h"

namespace oskavel_rt_core::dag {

// Takes a compiled program apart by value: bulky data such as the IR, the binary and the tensor
// lists is moved, while the NPU task table, profile points and memory needs are copied out through
// a reference into the executable's description. That reference is valid only while `program`
// lives, which is until this function returns.
CompiledParts to_compiled_parts(oskavel_compiler::CompiledProgram program) {
  CompiledParts parts;
  npu_ir::Executable& executable = program.executable;
  const npu_ir::ProgramDescription& description = executable.description;

  for (auto& [index, info] : program.tensors)
    parts.tensor_infos.emplace(
        index, TensorInfo{std::move(info.shape), std::move(info.element_type), info.size});
  // Read before `input_counts` is moved out further down, since its length is the model count:
  // counts {2, 1} mean two models.
  parts.model_count = program.input_counts.size();
  for (const auto& [key, task] : oskavel_compiler::npu_task_table(description))
    parts.npu_tasks.emplace(key, NpuTaskBody{task.pe_id, task.task_info_index, task.entry});
  for (const auto& p : oskavel_compiler::profile_points(description))
    parts.profile_points.push_back({p.pe_index, p.execution_index, p.kind, p.operator_index});
  parts.dram_usage = oskavel_compiler::dram_usage(description);
  parts.sram_usage = oskavel_compiler::sram_usage(description);
  parts.lir = std::move(executable.low_level_ir);
  parts.program_binary = std::move(executable.program_binary);
  parts.inputs = std::move(program.inputs);
  parts.outputs = std::move(program.outputs);
  parts.input_counts = std::move(program.input_counts);
  parts.output_counts = std::move(program.output_counts);
  parts.input_offsets = std::move(program.input_offsets);
  parts.output_offsets = std::move(program.output_offsets);
  return parts;
}

}  // namespace oskavel_rt_core::dag
