// Program assembly for the stand-in compiler and tests.
#include "platform-sim/compiler/src/program_builder.h"

#include <limits>

#include "npu-ir-common/src/shape/plain_shapes.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "npu-utils/src/align.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-compiler/src/metadata/description_fields.h"

namespace platform_sim {

namespace {

using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;

// Kinds of the profile points that add_npu_step records: one for each load, and one at each end of
// the task.
constexpr std::uint8_t kInstruction = 0;
constexpr std::uint8_t kTaskBegin = 4;
constexpr std::uint8_t kTaskEnd = 5;

// Both branches keep the same sizes in the same order. Only the shape form differs: a tensor that
// feeds a device step gets tagged axes, all with the none tag, and any other tensor gets the plain
// unlabeled shape.
Tensor tensor_of(const ProgramTensor& t, bool on_device) {
  npu_ir_common::TensorShape shape = npu_ir_common::UnlabeledShape{t.sizes};
  if (on_device) {
    std::vector<npu_ir_common::AxisTagSize> axes;
    for (std::uint64_t size : t.sizes) axes.push_back({npu_ir_common::AxisTag::none(), size});
    shape = npu_ir_common::TaggedShape(std::move(axes));
  }
  Tensor out = Tensor::without_buffer(std::move(shape), t.element_type);
  out.set_name(t.name);
  return out;
}

}  // namespace

ProgramBuilder::ProgramBuilder(const npu_config::Config& chip) {
  executable_.description.config = chip;
  // A device program with no tasks yet: the simulated library loads it.
  executable_.program_binary = device_program_.encode();
}

// Only sets a flag that later calls read; no step is added here. Call it before adding inputs or
// models, because tensors already added keep their unlabeled shape.
ProgramBuilder& ProgramBuilder::with_npu_step() {
  npu_step_ = true;
  return *this;
}

// Indexes are handed out in call order and never reused, and every tensor of the program gets its
// index here.
TensorIndex ProgramBuilder::add_tensor(Tensor tensor) {
  const TensorIndex index{next_index_++};
  executable_.low_level_ir.tensors.insert(index, std::move(tensor));
  return index;
}

// Each call appends one execution and one device task that copy every input to a new tensor, and
// returns the copies in input order. For two inputs the task's operations are: begin hint, copy,
// hint for step 0, copy, hint for step 1, two commits, end hint. The caller must pass the returned
// indexes to its operator, or the operator bypasses the device.
std::vector<TensorIndex> ProgramBuilder::add_npu_step(const std::vector<TensorIndex>& inputs) {
  auto& lir = executable_.low_level_ir;
  auto& description = executable_.description;
  if (lir.pe_executions.empty()) lir.pe_executions.emplace_back();
  auto& executions = lir.pe_executions[0].executions;
  // Taken before the execution is appended, so it is the new execution's position. The task, its
  // profile points and its description entry all use this number and must agree.
  const std::uint64_t e = executions.size();
  if (e > std::numeric_limits<std::uint32_t>::max())
    npu_utils::invariant_failed("more NPU steps than task entries");

  // Each tensor gets its own slot of the DRAM area.
  auto place = [&](TensorIndex t, std::uint64_t bytes) {
    // The used size lasts across calls, so a later step never overlaps an earlier one. A tensor of
    // zero bytes counts as one byte and so still takes up a slot of its own.
    const std::uint64_t offset = dram_used_;
    lir.address_map[t.value] = offset;
    dram_used_ += npu_utils::align_up(std::max<std::uint64_t>(bytes, 1), kDramSlot);
    return offset;
  };
  auto hint = [&](std::uint8_t kind, std::uint64_t step = 0) {
    // The entry count must be read before the point is added, so that the hint carries the number
    // of entries that came before it.
    const auto number = static_cast<std::uint32_t>(description.entries.size());
    oskavel_compiler::add_profile_point(description, {0, e, kind, step, 0});
    return SimOp::profile_hint(number);
  };

  SimTask task{{0, 0, static_cast<std::uint32_t>(e)}, {hint(kTaskBegin)}};
  npu_ir::Execution execution;
  std::vector<TensorIndex> copies;
  std::vector<SimOp> commits;
  for (TensorIndex input : inputs) {
    const Tensor& source = lir.tensors[input];
    Tensor copy = Tensor::without_buffer(source.shape(), source.element_type());
    copy.set_name(source.name() + "/device");
    // Read before add_tensor inserts into the map that the source reference points into; the
    // reference is not used after that insert.
    const std::uint64_t bytes = source.byte_size();
    const TensorIndex output = add_tensor(std::move(copy));
    const std::uint64_t src = place(input, bytes);
    const std::uint64_t dst = place(output, bytes);
    // The copy is the execution's load step: an instruction of the task.
    const std::uint64_t step = execution.steps.size();
    execution.steps.emplace_back(npu_ir::Load{input, 0});
    task.ops.push_back(SimOp::copy(dst, src, bytes));
    task.ops.push_back(hint(kInstruction, step));
    commits.push_back(SimOp::commit(dst, bytes));
    copies.push_back(output);
  }
  for (TensorIndex output : copies) execution.steps.emplace_back(npu_ir::Store{0, output});
  // Commits are held back until here so that all copies of the task come before the first commit.
  task.ops.insert(task.ops.end(), commits.begin(), commits.end());
  task.ops.push_back(hint(kTaskEnd));

  executions.push_back(std::move(execution));
  oskavel_compiler::set_npu_task(description, 0, e, {0, 0, static_cast<std::uint32_t>(e)});
  // Reports the running total over all steps so far, not just this step's share.
  oskavel_compiler::set_memory_usage(description, dram_used_, 0);
  device_program_.tasks.push_back(std::move(task));
  // Encoded again after each step, so the stored binary always holds all tasks added so far.
  executable_.program_binary = device_program_.encode();
  return copies;
}

// The index returned is the program's input itself. With the device step on, pass it to
// through_device to get the tensor an operator should read.
TensorIndex ProgramBuilder::add_input(const ProgramTensor& tensor) {
  const TensorIndex index = add_tensor(tensor_of(tensor, npu_step_));
  executable_.low_level_ir.inputs.push_back(index);
  return index;
}

TensorIndex ProgramBuilder::add_intermediate(const ProgramTensor& tensor) {
  return add_tensor(tensor_of(tensor, false));
}

// Keeps the given shape as it is, so this overload can hold axis labels, unlike the one taking a
// ProgramTensor.
TensorIndex ProgramBuilder::add_intermediate(const std::string& name,
                                             npu_ir_common::TensorShape shape,
                                             npu_ir_common::ElementType type) {
  Tensor t = Tensor::without_buffer(std::move(shape), std::move(type));
  t.set_name(name);
  return add_tensor(std::move(t));
}

TensorIndex ProgramBuilder::add_constant(Tensor tensor) {
  // Not a static tensor: those are the device's, each with its DRAM offset,
  // and no device task of these programs reads a constant.
  return add_tensor(std::move(tensor));
}

TensorIndex ProgramBuilder::add_model_bytes(const std::string& name,
                                            std::vector<std::uint8_t> bytes) {
  // The model's exact bytes, one 8-bit element each.
  auto byte_type = npu_ir_common::ElementType::uint8_from_scale(0, 1.0);
  if (!byte_type) npu_utils::invariant_failed("the 8-bit model type is valid");
  // The size must be read before the vector is moved into the buffer in the next statement.
  const std::size_t size = bytes.size();
  auto constant = Tensor::create(npu_ir_common::UnlabeledShape{{size}}, *byte_type,
                                 npu_ir_common::Buffer::from_vec(std::move(bytes)));
  if (!constant) npu_utils::invariant_failed("a byte tensor fits its bytes");
  constant->set_name(name + "/model");
  return add_constant(std::move(*constant));
}

void ProgramBuilder::add_output(TensorIndex tensor) {
  executable_.low_level_ir.outputs.push_back(tensor);
}

void ProgramBuilder::add_operator(std::string name, npu_ir::OperatorOption option) {
  executable_.low_level_ir.external_operators.push_back(
      npu_ir::Operator{std::move(name), std::move(option)});
}

// Without the device step, or with no inputs, the same indexes come back and no task is added, so
// callers can use the result as operands in either case.
std::vector<TensorIndex> ProgramBuilder::through_device(const std::vector<TensorIndex>& inputs) {
  return npu_step_ && !inputs.empty() ? add_npu_step(inputs) : inputs;
}

ProgramBuilder& ProgramBuilder::add_external_model(const ExternalModel& model) {
  return add_external_model(model, model.model);
}

ProgramBuilder& ProgramBuilder::add_external_model(ExternalModel&& model) {
  // Only the model bytes are moved out; the name, inputs and outputs stay intact for the shared
  // overload, which takes its bytes from the second argument alone.
  return add_external_model(model, std::move(model.model));
}

ProgramBuilder& ProgramBuilder::add_external_model(const ExternalModel& model,
                                                   std::vector<std::uint8_t> bytes) {
  auto& lir = executable_.low_level_ir;
  // One condition decides both the input shapes and whether the step is added, so tagged inputs
  // always go through the device.
  const bool npu_step = npu_step_ && !model.inputs.empty();
  std::vector<TensorIndex> inputs;
  std::vector<TensorIndex> outputs;
  // Indexes follow this order. With two inputs and one output starting at index 10, inputs are 10
  // and 11, the output 12, the model bytes 13, and any device copies 14 and 15.
  for (const auto& t : model.inputs) inputs.push_back(add_tensor(tensor_of(t, npu_step)));
  for (const auto& t : model.outputs) outputs.push_back(add_tensor(tensor_of(t, false)));
  const TensorIndex model_index = add_model_bytes(model.name, std::move(bytes));

  lir.inputs.insert(lir.inputs.end(), inputs.begin(), inputs.end());
  lir.outputs.insert(lir.outputs.end(), outputs.begin(), outputs.end());
  // The operator reads what the device step made of the inputs.
  const std::vector<TensorIndex> operands = npu_step ? add_npu_step(inputs) : inputs;
  if (model.kind == ExternalModel::Kind::OnnxRuntime) {
    add_operator(model.name, npu_ir::OperatorOption(npu_ir::op::OnnxRuntime{
                                 operands, outputs, model_index, model.name, {}}));
  } else {
    add_operator(model.name, npu_ir::OperatorOption(npu_ir::op::Tflite{
                                 operands, outputs, model_index, model.name, {}}));
  }
  return *this;
}

// Tensors keep the shapes the caller gave, even with the device step on. The operator is made
// last, since it needs the final operand indexes, which are the device copies when there is a
// step.
ProgramBuilder& ProgramBuilder::add_cpu_operator(const CpuOperator& op) {
  auto& lir = executable_.low_level_ir;
  std::vector<TensorIndex> inputs;
  for (std::size_t i = 0; i < op.inputs.size(); ++i) {
    Tensor t = Tensor::without_buffer(op.inputs[i].shape(), op.inputs[i].element_type());
    t.set_name(op.name + "/input" + std::to_string(i));
    inputs.push_back(add_tensor(std::move(t)));
  }
  Tensor out = Tensor::without_buffer(op.output.shape(), op.output.element_type());
  out.set_name(op.name + "/output");
  const TensorIndex output = add_tensor(std::move(out));
  lir.inputs.insert(lir.inputs.end(), inputs.begin(), inputs.end());
  lir.outputs.push_back(output);
  const std::vector<TensorIndex> operands =
      npu_step_ && !inputs.empty() ? add_npu_step(inputs) : inputs;
  lir.external_operators.push_back(npu_ir::Operator{op.name, op.make(operands, output)});
  return *this;
}

// Leaves the builder's program in place, so more can be added and serialized again; the rvalue
// overload below gives the program up instead.
std::vector<std::uint8_t> ProgramBuilder::to_bytes() const& {
  return npu_ir::OskavelIr::enf(executable_).to_bytes();
}

std::vector<std::uint8_t> ProgramBuilder::to_bytes() && {
  return npu_ir::OskavelIr::enf(std::move(executable_)).to_bytes();
}

npu_ir::OskavelIr::Parts ProgramBuilder::to_parts() && {
  return npu_ir::OskavelIr::enf(std::move(executable_)).to_parts();
}

}  // namespace platform_sim
