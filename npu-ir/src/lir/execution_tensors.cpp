// Device-memory reads and writes of one low-level execution.
#include "npu-ir/src/lir/execution_tensors.h"

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir {

namespace {

// Turns the null that LowLevelIr::execution gives for a position outside the program into a stop,
// so both per-execution queries below can use a plain reference. The reference points into `lir`,
// not into a copy.
const Execution& at(const LowLevelIr& lir, std::uint64_t pe, std::uint64_t execution) {
  const Execution* e = lir.execution(pe, execution);
  if (e == nullptr) npu_utils::invariant_failed("index out of range");
  return *e;
}

// The tensors one step reads from device memory: a load's tensor, and a
// gather's input and index tensors; none for any other step.
std::vector<std::uint64_t> listed_tensors(const ExecutionStep& step) {
  std::vector<std::uint64_t> listed;
  if (const Load* load = step.as_load()) {
    listed.push_back(load->tensor.value);
  } else if (const Operator* op = step.as_operator();
             op != nullptr && op->option.holds<op::TensorDmaGather>()) {
    for (auto t : op->option.input_tensors()) listed.push_back(t.value);
  }
  return listed;
}

}  // namespace

npu_utils::Result<std::set<std::uint64_t>> execution_inputs(const LowLevelIr& lir, std::uint64_t pe,
                                                            std::uint64_t execution) {
  const Execution& e = at(lir, pe, execution);
  std::set<std::uint64_t> read;
  for (const ExecutionStep& step : e.steps) {
    for (const std::uint64_t t : listed_tensors(step)) read.insert(t);
  }
  // The subtraction ignores step order: a tensor that is both loaded and stored here is dropped
  // even when the load comes first. With loads of 3, 5 and 7, a store to 5 and constant data in 7,
  // the result is {3}.
  for (std::uint64_t t : execution_outputs(lir, pe, execution)) read.erase(t);
  std::set<std::uint64_t> inputs;
  for (std::uint64_t t : read) {
    // The lookup comes after the erase, so a tensor this execution itself stores is not looked up
    // and cannot cause the lookup error.
    auto tensor = TRY(lir.tensors.get(npu_ir_common::TensorIndex{t}));
    if (!TRY(tensor->has_data())) inputs.insert(t);
  }
  return inputs;
}

std::set<std::uint64_t> device_read_tensors(const LowLevelIr& lir) {
  // Nothing is subtracted here and no tensor is looked up, so unlike execution_inputs this has no
  // error to return. The set folds a tensor read by several executions into one entry.
  std::set<std::uint64_t> read;
  for (const PeExecution& pe : lir.pe_executions)
    for (const Execution& e : pe.executions)
      for (const ExecutionStep& step : e.steps)
        for (const std::uint64_t t : listed_tensors(step)) read.insert(t);
  return read;
}

std::set<std::uint64_t> execution_outputs(const LowLevelIr& lir, std::uint64_t pe,
                                          std::uint64_t execution) {
  std::set<std::uint64_t> written;
  for (const ExecutionStep& step : at(lir, pe, execution).steps)
    if (const Store* store = step.as_store()) written.insert(store->tensor.value);
  return written;
}

}  // namespace npu_ir
