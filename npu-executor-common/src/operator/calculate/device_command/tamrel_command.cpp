// The first-generation command interpreter: the stages of a TuExec chained
// buffer to buffer, the register-file store, and the refused vector store.
#include "npu-executor-common/src/operator/calculate/device_command/tamrel_command.h"

#include <cstring>

#include "npu-ir/src/tu_ops/tamrel/command.h"

namespace npu_executor {

using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;
using npu_ir_common::TensorMap;
using npu_utils::fail;
using npu_utils::Result;
namespace tr = npu_ir::tu_ops::tamrel;

namespace {

// The first input that names a tensor.
Result<const Tensor*> first_input(const TensorMap& tensors, std::span<const TensorIndex> inputs) {
  // Membership is tested before indexing, so an index that names no tensor is passed over and not
  // treated as an error. The returned pointer refers into the map.
  for (const TensorIndex i : inputs) {
    if (tensors.contains(i)) return &tensors[i];
  }
  return fail("no input tensor");
}

// Runs the stages in sequence and lets the commit unit write straight into the caller's `output`,
// so on an error the buffer's content is not to be used.
Result<void> run_tu_exec(const TensorMap& tensors, std::span<const TensorIndex> inputs,
                         std::optional<TensorIndex> trf, const tr::CommandTuExec& command,
                         Buffer& output) {
  // A trf index naming no tensor counts as no register file.
  const Buffer* register_file = nullptr;
  if (trf && tensors.contains(*trf)) register_file = &tensors[*trf].buffer();
  const Tensor* input = TRY(first_input(tensors, inputs));
  Tensor current = TRY(command.fetch_unit.fetch_sequencer.execute(input->buffer()));
  current = TRY(command.fetch_unit.fetch_network.fetch(current));
  const tr::OperationUnit& unit = command.operation_unit;
  // Tested only after both fetch stages, so a fetch error is reported ahead of a missing register
  // file. It must precede the sequencer, which dereferences the pointer.
  if (register_file == nullptr) return fail("no trf tensor");
  // The sequencer runs before the feed buffer, so its error wins when both would fail.
  const Tensor filter = TRY(unit.tensor_register_file_sequencer.execute(*register_file));
  const Tensor fed = TRY(unit.feed_buffer.execute(current.buffer()));
  // The fed rows are the first operand and the filter the second.
  current = TRY(unit.dot_product_engine.execute(fed.buffer(), filter.buffer()));
  current = TRY(command.global_adder_tree.execute(current.buffer()));
  // The one optional stage here; without it the adder tree's result goes directly to the commit.
  if (const auto* transpose = command.transpose_engine.some()) {
    current = TRY(transpose->transpose_engine.execute(current.buffer()));
  }
  return command.commit_unit.execute(current.buffer(), output);
}

}  // namespace

Result<Buffer> calculate_tamrel_command(const TensorMap& tensors,
                                        std::span<const TensorIndex> inputs,
                                        std::optional<TensorIndex> trf, TensorIndex output,
                                        const npu_ir::op::TamrelTuCommand& command) {
  // The output tensor supplies only its size. It is looked up before the command kind is examined,
  // so a missing output is the first error reported.
  const Tensor* out = TRY(tensors.get(output));
  // Bytes no stage writes (padding, gaps) are zero.
  Buffer result = TRY(Buffer::alloc(out->byte_size()));
  if (const auto* exec = std::get_if<tr::Command::TuExec>(&command)) {
    TRY(run_tu_exec(tensors, inputs, trf, exec->inner, result));
    return result;
  }
  if (const auto* store = std::get_if<tr::Command::StoTrf>(&command)) {
    // Presence alone is refused, even for an index that names no tensor, whereas TuExec treats
    // such an index as absent.
    if (trf) return fail("no input trf for stotrf");
    const Tensor* input = TRY(first_input(tensors, inputs));
    const Tensor image =
        TRY(store->inner.load_tensor_register_file.load_register_file.execute(input->buffer()));
    // The copy below takes result.len() bytes from the image, so unequal lengths would read past
    // the image or cut it short.
    if (image.buffer().len() != result.len()) {
      return fail("a register-file image of {} bytes for an output of {} bytes",
                  image.buffer().len(), result.len());
    }
    // A fresh buffer: bytes the load does not reach are zero, not the
    // previous register file's.
    std::memcpy(result.as_mut_slice().data(), image.buffer().as_slice().data(), result.len());
    return result;
  }
  // Reached by a command that is neither TuExec nor StoTrf.
  return fail("not yet implemented");
}

Result<Buffer> calculate_tamrel_command(const npu_ir::OperatorOption& option,
                                        const TensorMap& tensors) {
  // Unpacks the operator's record and leaves every check to the overload above.
  const auto& op = kind_record<npu_ir::op::TamrelCommand>(option);
  return calculate_tamrel_command(tensors, op.inputs, op.trf, op.output, *op.inner);
}

}  // namespace npu_executor
