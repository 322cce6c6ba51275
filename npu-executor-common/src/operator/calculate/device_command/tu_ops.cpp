// The low-level tensor-unit program: the units' stage chains over one
// shared register file, with the vector register file staged into the
// vector engine's operands.
#include "npu-executor-common/src/operator/calculate/device_command/tu_ops.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "npu-config/src/global_config.h"
#include "npu-executor-common/src/operator/calculate/device_command/device_command_arms.h"
#include "npu-executor-common/src/operator/calculate/operator_output.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"

namespace npu_executor {

using npu_ir::tu_ops::TensorUnit;
using npu_ir::tu_ops::corvanta::LoadRegisterFile;
using npu_ir::tu_ops::corvanta::LoadTensorRegisterFile;
using npu_ir::tu_ops::corvanta::OptionVectorRegisterFileIndexer;
using npu_ir::tu_ops::corvanta::VectorRegisterFileIndexer;
using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;
using npu_ir_common::TensorMap;
using npu_utils::Result;

namespace {

// The inputs taken strictly in list order; indices naming no tensor are
// consumed and skipped.
class InputCursor {
 public:
  InputCursor(const TensorMap& tensors, std::span<const TensorIndex> inputs)
      : tensors_(tensors), inputs_(inputs) {}

  // The position moves on before the lookup, so an index is used up whether or not it names a
  // tensor. With indices {7, 9} and only 9 in the map, the first call returns the buffer of 9 and
  // the next one fails with `missing`.
  Result<Buffer> take(const char* missing) {
    while (next_ < inputs_.size()) {
      const auto found = tensors_.get(inputs_[next_++]);
      if (found) return (*found)->buffer();
    }
    return npu_utils::fail("{}", missing);
  }

 private:
  // Reference and span, not copies: the map and the index list must outlive the cursor.
  const TensorMap& tensors_;
  std::span<const TensorIndex> inputs_;
  std::size_t next_ = 0;
};

// Runs one pass, handing `current` from stage to stage; an absent stage leaves it unchanged. The
// cursor and register file belong to the caller, so inputs used and weights loaded here carry over
// to later units. Inputs are drawn in the order fetch, filter, bias, and moving a take would pair
// tensors with the wrong stages.
Result<void> run_unit(const TensorUnit& unit, InputCursor& cursor, Buffer& register_file,
                      Buffer& output) {
  std::vector<Buffer> fetched;
  fetched.push_back(TRY(cursor.take("no input tensor")));
  if (unit.fetch_sequencer.interleaving) fetched.push_back(TRY(cursor.take("no input tensor")));
  Tensor current = TRY(unit.fetch_sequencer.execute(fetched));
  fetched.clear();

  // A unit that writes the register file ends here: it takes no filter or bias and leaves `output`
  // untouched. Its fetch network is handed to the load instead of being run on `current` first.
  if (const auto* write = unit.write_to_tensor_register_file.some()) {
    LoadTensorRegisterFile load;
    load.load_register_file =
        LoadRegisterFile{unit.fetch_network, write->write_to_register_file, {}};
    load.mac_rows = write->mac_rows;
    load.execution_context = npu_ir::tu_ops::ExecutionContext::main(false);
    return load.execute(current.buffer(), register_file);
  }
  current = TRY(unit.fetch_network.execute(current.buffer()));
  // The load must come before the operation unit reads the register file, so that a pass can use
  // its own filter. Without a load, the operation unit reads what earlier units left there.
  if (const auto* load = unit.load_tensor_register_file.some()) {
    const Buffer filter = TRY(cursor.take("no filter tensor"));
    TRY(load->load_tensor_register_file.execute(filter, register_file));
  }
  if (const auto* op = unit.operation_unit.some()) {
    const Tensor weights = TRY(op->tensor_register_file_sequencer.execute(register_file));
    const Tensor fed = TRY(op->feed_buffer.execute(current.buffer()));
    current = TRY(op->dot_product_engine.execute(fed.buffer(), weights.buffer()));
  }
  // Looked up once because the tree has two possible places; `gat_after_ve` picks one, so it runs
  // at most once per unit.
  const auto* gat = unit.global_adder_tree.some();
  if (gat != nullptr && !unit.gat_after_ve)
    current = TRY(gat->global_adder_tree.execute(current.buffer()));
  // Stays empty when the unit has no vector register file, which differs from a present one whose
  // entries are all absent: that gives an empty vector.
  std::optional<std::vector<Buffer>> operands;
  if (const auto* vrf = unit.vector_register_file_unit.some()) {
    const Buffer bias = TRY(cursor.take("no bias tensor"));
    const LoadRegisterFile& load = vrf->load_vector_register_file.load_register_file;
    const Tensor loaded = TRY(load.execute(bias));
    operands = TRY(
        tu_step_outputs(vrf->vector_register_file_sequencer.read_indexer, load, loaded.buffer()));
  }
  if (const auto* ve = unit.vector_engine.some())
    current = TRY(ve->vector_engine.execute(current.buffer(), std::move(operands)));
  if (const auto* lvrt = unit.local_vector_reduce_tree.some())
    current = TRY(lvrt->local_vector_reduce_tree.execute(current.buffer()));
  if (gat != nullptr && unit.gat_after_ve)
    current = TRY(gat->global_adder_tree.execute(current.buffer()));
  if (const auto* cast = unit.cast_compaction.some())
    current = TRY(cast->cast_compaction.execute(current.buffer()));
  if (const auto* transpose = unit.transpose_engine.some())
    current = TRY(transpose->transpose_engine.execute(current.buffer()));
  // Units share one output, so a later commit lands on top of earlier ones. A unit that does not
  // commit drops its `current` and leaves only its register-file changes.
  if (unit.commit_unit.commits_output()) TRY(unit.commit_unit.execute(current.buffer(), output));
  return {};
}

}  // namespace

Result<Buffer> stage_vector_register_file(const LoadRegisterFile& load, const Buffer& loaded,
                                          const VectorRegisterFileIndexer& entry) {
  // The address register holds 16 bits.
  const std::uint64_t address = TRY(npu_ir::tu_ops::corvanta::vrf_tile_bytes(entry)) & 0xFFFF;
  // Unsigned: an address below the offset wraps to a huge value, which the `start > in_slice`
  // check then rejects.
  const std::uint64_t start = address - load.rf_offset();
  const std::optional<std::uint64_t> elements = entry.source_shape().checked_aligned_volume();
  std::uint64_t size = 0;
  if (!elements ||
      __builtin_mul_overflow(*elements, std::uint64_t{entry.element_type().size()}, &size))
    return npu_utils::fail("vector-register-file operand: its size overflows 64 bits");
  const std::uint64_t slices = npu_config::global_config().num_slices;
  if (slices == 0) return npu_utils::fail("the chip has no slices");
  const std::uint64_t loaded_len = loaded.len();
  // The `<` tests catch zero lengths, which the remainder tests let through.
  if (loaded_len % slices != 0 || size % slices != 0 || loaded_len < slices || size < slices)
    return npu_utils::fail(
        "vector-register-file operand: a register file of {} bytes or an operand of {} bytes does "
        "not split into {} slices",
        loaded_len, size, slices);
  const std::uint64_t in_slice = loaded_len / slices;
  const std::uint64_t out_slice = size / slices;
  // A start equal to the slice length passes: nothing is copied and the operand is read as all
  // zeros.
  if (start > in_slice)
    return npu_utils::fail(
        "vector-register-file operand: its window starts at byte {} (address {} less offset {}) "
        "of a slice of {}",
        start, address, load.rf_offset(), in_slice);
  Buffer staged = TRY(Buffer::alloc(size));
  // Clamps the copy to what is left of the loaded slice. With 64-byte loaded slices, start 48 and
  // 32-byte operand slices, n is 16 and the last 16 bytes of each operand slice stay zero.
  const std::uint64_t n = std::min(in_slice - start, out_slice);
  if (n > 0) {
    const std::byte* from = loaded.as_slice().data();
    std::byte* to = staged.as_mut_slice().data();
    for (std::uint64_t s = 0; s < slices; ++s)
      std::memcpy(to + s * out_slice, from + s * in_slice + start, n);
  }
  return TRY(entry.execute(staged)).buffer();
}

// The entries all cut their windows from the same loaded buffer, and the first one that fails ends
// the call. Absent entries leave no gap, so an operand's position can be lower than its entry's.
Result<std::vector<Buffer>> tu_step_outputs(
    std::span<const OptionVectorRegisterFileIndexer> entries, const LoadRegisterFile& load,
    const Buffer& loaded) {
  std::vector<Buffer> operands;
  operands.reserve(4);
  for (const OptionVectorRegisterFileIndexer& entry : entries)
    if (const auto* some = entry.some())
      operands.push_back(TRY(stage_vector_register_file(load, loaded, some->indexer)));
  return operands;
}

Result<Buffer> calculate_tu_ops(const TensorMap& tensors, std::span<const TensorIndex> inputs,
                                TensorIndex output, std::span<const TensorUnit> units) {
  Buffer out = std::move(TRY(alloc_output_buffers(std::span(&output, 1), tensors)).front());
  const auto& config = npu_config::global_config();
  // One register file for the whole program, with room for every slice, made before the loop so
  // weights survive from unit to unit. The cast widens the product to 64 bits before multiplying.
  Buffer register_file =
      TRY(Buffer::alloc(std::uint64_t{config.register_file_size} * config.num_slices));
  InputCursor cursor(tensors, inputs);
  // The first failing unit ends the program, and the partly written output is dropped with the
  // error.
  for (const TensorUnit& unit : units) TRY(run_unit(unit, cursor, register_file, out));
  return out;
}

Result<Buffer> calculate_low_level_tu_ops(const npu_ir::OperatorOption& option,
                                          const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelTuOps>(option);
  return calculate_tu_ops(tensors, op.inputs, op.output, op.inner);
}

}  // namespace npu_executor
