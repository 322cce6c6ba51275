// Compiled-model assembly.
#include "oskavel-compiler/src/api/assembly.h"

#include <numeric>

#include "oskavel-compiler/src/model/model_reader.h"

namespace oskavel_compiler {

namespace {

// Checks that an executable and its per-model counts agree, then reshapes them into one program
// record. check_representable comes first and reports the first mismatch as text;
// assemble_compiled_model relies on it, since it narrows indexes with plain casts and dereferences
// tensor sizes untested. Counts become running offsets, so model i owns the entries from offset i
// up to offset i + 1: counts {2, 0, 3} give {0, 2, 2, 5}.
std::vector<std::uint64_t> offsets(std::span<const std::uint64_t> counts) {
  std::vector<std::uint64_t> out{0};
  std::uint64_t sum = 0;
  for (std::uint64_t c : counts) out.push_back(sum += c);
  return out;
}

// The cast would drop the high bits of an index of 2^32 or more without notice, so the list must
// have passed check_list. Order is kept, because the offsets refer to positions in it.
std::vector<TensorIndex> narrow(std::span<const npu_ir_common::TensorIndex> indexes) {
  std::vector<TensorIndex> out;
  out.reserve(indexes.size());
  for (const auto& i : indexes) out.push_back(static_cast<TensorIndex>(i.value));
  return out;
}

npu_utils::Result<void> check_list(const npu_ir::LowLevelIr& lir,
                                   std::span<const npu_ir_common::TensorIndex> list,
                                   std::span<const std::uint64_t> counts, std::size_t models,
                                   std::string_view what) {
  if (counts.size() != models) {
    return npu_utils::fail("{} {} counts for {} models", counts.size(), what, models);
  }
  std::uint64_t total = 0;
  for (std::uint64_t c : counts) {
    // Compares with the room left instead of adding first, so a huge count cannot wrap the sum.
    // With 5 entries and a total of 3, a count of 2 passes and 3 fails.
    if (c > list.size() - std::min<std::uint64_t>(total, list.size())) {
      return npu_utils::fail("the {} counts exceed the program's {} {}", what, list.size(), what);
    }
    total += c;
  }
  // A smaller sum would leave the last entries belonging to no model.
  if (total != list.size()) {
    return npu_utils::fail("the {} counts sum to {}, the program has {}", what, total, list.size());
  }
  for (const auto& i : list) {
    if (!i.to_u32()) return npu_utils::fail("{} index {} is not 32-bit", what, i.value);
    if (!lir.tensors.contains(i)) {
      return npu_utils::fail("{} tensor {} is not among the tensors", what, i.value);
    }
  }
  return {};
}

}  // namespace

npu_utils::Result<void> check_representable(const npu_ir::Executable& executable,
                                            std::size_t models,
                                            std::span<const std::uint64_t> inputs,
                                            std::span<const std::uint64_t> outputs) {
  const auto& lir = executable.low_level_ir;
  for (const auto& [index, tensor] : lir.tensors) {
    if (!index.to_u32()) return npu_utils::fail("tensor index {} is not 32-bit", index.value);
    // Assembly dereferences this size without a test.
    if (auto size = tensor.dram_byte_size(); !size)
      return npu_utils::fail("tensor {} has no size on the device: {}", index.value,
                             size.error().to_string());
  }
  TRY(check_list(lir, lir.inputs, inputs, models, "input"));
  TRY(check_list(lir, lir.outputs, outputs, models, "output"));
  return {};
}

CompiledModel assemble_compiled_model(npu_ir::Executable executable,
                                      std::span<const LoadedModel> models,
                                      std::vector<std::uint64_t> input_counts,
                                      std::vector<std::uint64_t> output_counts) {
  CompiledModel out;
  CompiledProgram& p = out.program;
  for (const LoadedModel& m : models) p.sources.push_back({m.size(), m.path()});
  const auto& lir = executable.low_level_ir;
  if (auto names =
          parse_model(models, lir.inputs.size(), lir.outputs.size(), input_counts, output_counts)) {
    p.input_names = std::move(names->inputs);
    p.output_names = std::move(names->outputs);
  }
  p.inputs = narrow(lir.inputs);
  p.outputs = narrow(lir.outputs);
  p.input_offsets = offsets(input_counts);
  p.output_offsets = offsets(output_counts);
  p.tensors.reserve(lir.tensors.size());
  for (const auto& [index, tensor] : lir.tensors) {
    // `check_representable` made sure the size exists.
    p.tensors.emplace(static_cast<TensorIndex>(index.value),
                      TensorInfo{tensor.shape(), *tensor.dram_byte_size(), tensor.element_type()});
  }
  // lir refers into executable, so this move must follow the last read through it. The counts
  // likewise move only after the offsets are built from them.
  p.executable = std::move(executable);
  p.input_counts = std::move(input_counts);
  p.output_counts = std::move(output_counts);
  out.model_metadata.reserve(models.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    // Comes last because create receives the whole program, which must be filled in by now.
    out.model_metadata.push_back(ModelMetadata::create(p, i));
  }
  return out;
}

}  // namespace oskavel_compiler
