// The second-generation command interpreter: one current tensor threaded
// through the stage models (fetch sequencer, fetch network, register-file
// sequencer with the feed buffer, dot-product engine, adder tree, pass,
// cast, transpose, commit), absent stages skipped, the first error ending
// the command.
#include "npu-executor-common/src/operator/calculate/device_command/corvanta_command.h"

#include <utility>

#include "npu-executor-common/src/operator/calculate/operator_output.h"
#include "npu-ir/src/tu_ops/corvanta/command.h"
#include "npu-utils/src/parallel/parallel_invoke.h"

namespace npu_executor {

using npu_ir::tu_ops::corvanta::Command;
using npu_ir::tu_ops::corvanta::CommandTuExec;
using npu_ir::tu_ops::corvanta::CommitTo;
using npu_ir::tu_ops::corvanta::execute_sto_tab;
using npu_ir::tu_ops::corvanta::execute_sto_vrf;
using npu_ir::tu_ops::corvanta::LoadRegisterFile;
using npu_ir::tu_ops::corvanta::LoadTensorRegisterFile;
using npu_ir::tu_ops::corvanta::OptionOperationUnitSome;
using npu_ir::tu_ops::corvanta::WriteToTensorRegisterFile;
using npu_ir_common::Buffer;
using npu_ir_common::BufferType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;
using npu_ir_common::TensorMap;
using npu_utils::Result;

namespace {

// Shared by the two ways into the tensor register file: a TuExec that commits there and a StoTrf.
constexpr const char* kOneTrfOutput = "only one output allowed for trf output";

// The register-file write of a command whose result goes into the tensor
// register file: the fetch network's delivery written row group by row
// group, in the main context without dual channel.
LoadTensorRegisterFile trf_write(const npu_ir::tu_ops::corvanta::FetchNetwork& network,
                                 const npu_ir::tu_ops::WriteToRegisterFile& write,
                                 std::uint64_t mac_rows) {
  LoadTensorRegisterFile load;
  load.load_register_file = LoadRegisterFile{network, write, {}};
  load.mac_rows = mac_rows;
  load.execution_context = npu_ir::tu_ops::ExecutionContext::main(false);
  return load;
}

// Buffers of one command. The inputs and outputs are held here, while `shared_output` and `trf`
// point at buffers of tensors in the caller's map, which must outlive this record. Null means the
// command came without that operand.
struct Operands {
  std::vector<Buffer> inputs;
  const Buffer* shared_output = nullptr;
  const Buffer* trf = nullptr;
  std::vector<Buffer> outputs;
};

// Called by the store commands before they index element 0 of both lists. TuExec does not use it,
// because a TuExec whose pass ends the command needs no output to commit into.
Result<void> need_inputs_and_outputs(const Operands& op, std::string_view command) {
  if (op.inputs.empty()) return npu_utils::fail("a {} command without SRAM inputs", command);
  if (op.outputs.empty()) return npu_utils::fail("a {} command without outputs", command);
  return {};
}

// The operation unit's pair: the register file read by its sequencer while
// the feed buffer presents the fetched rows, then the dot-product engine.
Result<Tensor> operation_unit(const OptionOperationUnitSome& unit, const Buffer& fetched,
                              const Buffer& trf) {
  // Each task fills only its own optional, so the two share no written state. Both are engaged
  // once parallel_invoke returns, which is what makes the dereferences below valid.
  std::optional<Result<Tensor>> filter;
  std::optional<Result<Tensor>> fed;
  npu_utils::parallel_invoke(
      [&] { filter.emplace(unit.tensor_register_file_sequencer.execute(trf)); },
      [&] { fed.emplace(unit.feed_buffer.execute(fetched)); });
  // The feed buffer's error is looked at first, so when both tasks fail the reported error does
  // not depend on which finished first.
  if (!*fed) return std::unexpected(std::move(*fed).error());
  if (!*filter) return std::unexpected(std::move(*filter).error());
  return unit.dot_product_engine.execute((*fed)->buffer(), (*filter)->buffer());
}

// Threads `current` through the stages, each stage's result replacing the last. The order of the
// blocks is the order of the data path, and a stage that is absent leaves `current` as it was.
Result<void> tu_exec(const CommandTuExec& exec, Operands& op, const TensorMap& tensors,
                     std::span<const TensorIndex> vrfs, std::optional<TensorIndex> vacc,
                     std::optional<TensorIndex> branch_log) {
  Tensor current = TRY(exec.fetch_unit.fetch_sequencer.execute(op.inputs));
  // Decided before the fetch network runs, because the register-file load carries the network
  // inside it and takes the sequencer's raw result. This path returns at once: operation unit,
  // adder tree, pass, cast, transpose and shared output play no part in it.
  if (const auto* to_trf = std::get_if<CommitTo::Trf>(&exec.commit_to)) {
    const WriteToTensorRegisterFile& target = to_trf->write_to_tensor_register_file;
    const LoadTensorRegisterFile load =
        trf_write(exec.fetch_unit.fetch_network, target.write_to_register_file, target.mac_rows);
    if (op.outputs.size() != 1) return npu_utils::fail("{}", kOneTrfOutput);
    return load.execute(current.buffer(), op.outputs[0]);
  }
  current = TRY(exec.fetch_unit.fetch_network.execute(current.buffer()));
  if (const auto* unit = exec.operation_unit.some()) {
    // The register file is demanded only when an operation unit is present; a command without one
    // runs with no `trf`.
    if (op.trf == nullptr) return npu_utils::fail("no trf tensor");
    current = TRY(operation_unit(*unit, current.buffer(), *op.trf));
  }
  if (const auto* gat = exec.global_adder_tree.some())
    current = TRY(gat->global_adder_tree.execute(current.buffer()));
  if (const auto* pass = exec.pass_op.get()) {
    // The vector register files, the accumulator and the branch log are used by this stage alone.
    auto results = TRY(pass->execute(tensors, vrfs, vacc, branch_log, current));
    std::optional<Tensor> next = TRY(place_pass_results(std::move(results), op.outputs));
    // The pass left its first result outside SRAM, so nothing remains to commit. The outputs
    // already hold what place_pass_results put there, and the command succeeds.
    if (!next) return {};
    current = std::move(*next);
  }
  if (const auto* cast = exec.cast_compaction.some())
    current = TRY(cast->cast_compaction.execute(current.buffer()));
  if (const auto* transpose = exec.transpose_engine.some())
    current = TRY(transpose->transpose_engine.execute(current.buffer()));
  // place_pass_results accepts an empty output list, so the check has to stand here, before
  // outputs[0] is touched.
  if (op.outputs.empty()) return npu_utils::fail("a TuExec command commits without outputs");
  if (op.shared_output != nullptr) {
    if (op.shared_output->len() != op.outputs[0].len())
      return npu_utils::fail("assertion failed: shared_output_buffer.len() == output_buffer.len()");
    // Must come before the commit. The assignment replaces the whole buffer, so the commit then
    // overwrites its own bytes and the others keep the shared output's content; the other way
    // round the committed bytes would be lost.
    op.outputs[0] = *op.shared_output;
  }
  return std::get<CommitTo::Sram>(exec.commit_to)
      .commit_unit.execute(current.buffer(), op.outputs[0]);
}

}  // namespace

Result<std::optional<Tensor>> place_pass_results(std::vector<Tensor> results,
                                                 std::vector<Buffer>& outputs) {
  if (results.empty()) return npu_utils::fail("the pass of a TuExec command gave no result");
  // All types are checked before anything is placed, so a failure leaves `outputs` untouched and
  // the dereferences below cannot meet an empty optional.
  for (std::size_t i = 0; i < results.size(); ++i)
    if (!results[i].buffer_type())
      return npu_utils::fail("result {} of the pass of a TuExec command has no buffer type", i);
  // With three results and two outputs the third is dropped. An SRAM result is not placed here,
  // and its output keeps the allocated buffer.
  for (std::size_t i = 0; i < std::min(results.size(), outputs.size()); ++i) {
    const BufferType type = *results[i].buffer_type();
    if (type == BufferType::Vrf || type == BufferType::VAcc) outputs[i] = results[i].buffer();
  }
  // Only the first result decides whether the pipeline goes on; later SRAM results are not passed
  // along.
  if (*results[0].buffer_type() != BufferType::Sram) return std::optional<Tensor>();
  return std::optional<Tensor>(std::move(results[0]));
}

Result<std::vector<Buffer>> calculate_corvanta_command(
    const TensorMap& tensors, std::span<const TensorIndex> sram_inputs,
    std::optional<TensorIndex> trf, std::span<const TensorIndex> vrfs,
    std::optional<TensorIndex> vacc, std::optional<TensorIndex> branch_log,
    std::optional<TensorIndex> shared_output, std::span<const TensorIndex> outputs,
    const npu_ir::tu_ops::corvanta::Command& command) {
  // Operands are looked up before the command kind is examined, so a `trf` or `shared_output`
  // index that fails its lookup ends even a store command that would not read it.
  Operands op;
  op.inputs = TRY(input_buffers(sram_inputs, tensors));
  if (shared_output) op.shared_output = &TRY(tensors.get(*shared_output))->buffer();
  if (trf) op.trf = &TRY(tensors.get(*trf))->buffer();
  op.outputs = TRY(alloc_output_buffers(outputs, tensors));

  if (const auto* c = std::get_if<Command::TuExec>(&command)) {
    TRY(tu_exec(c->inner, op, tensors, vrfs, vacc, branch_log));
  } else if (const auto* c = std::get_if<Command::StoTrf>(&command)) {
    TRY(need_inputs_and_outputs(op, "StoTrf"));
    // Here the load writes into the allocated output in place, and of the inputs only the first is
    // read.
    if (op.outputs.size() != 1) return npu_utils::fail("{}", kOneTrfOutput);
    TRY(c->inner.load_tensor_register_file.execute(op.inputs[0], op.outputs[0]));
  } else if (const auto* c = std::get_if<Command::StoVrf>(&command)) {
    TRY(need_inputs_and_outputs(op, "StoVrf"));
    // The store builds its own tensor, whose buffer takes the place of the allocated one. Further
    // outputs, if there are any, stay as allocated.
    op.outputs[0] = TRY(execute_sto_vrf(c->inner, op.inputs[0])).buffer();
  } else if (const auto* c = std::get_if<Command::StoTab>(&command)) {
    TRY(need_inputs_and_outputs(op, "StoTab"));
    op.outputs[0] = TRY(execute_sto_tab(c->inner, op.inputs[0])).buffer();
  } else {
    return npu_utils::fail(
        "Void command shall not be translated. This is only for testing scheduling and "
        "allocation.");
  }
  // A member of a local is not moved implicitly on return; without std::move the vector would be
  // copied.
  return std::move(op.outputs);
}

}  // namespace npu_executor
