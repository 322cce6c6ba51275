// Program assembly for the stand-in compiler and tests.
#include "platform-sim/src/program_builder.h"

#include "npu-ir-common/src/shape/plain_shapes.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "npu-utils/src/invariant.h"
#include "platform-sim/src/sim_program.h"

namespace platform_sim {

namespace {

using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;

// Carries only shape, element type and name. The tensor has no buffer, unlike the model constant
// built in add_external_model.
Tensor tensor_of(const ProgramTensor& t) {
  Tensor out = Tensor::without_buffer(npu_ir_common::UnlabeledShape{t.sizes}, t.element_type);
  out.set_name(t.name);
  return out;
}

}  // namespace

ProgramBuilder::ProgramBuilder(const npu_config::Config& chip) {
  executable_.description.config = chip;
  // A device program with no tasks yet: the simulated library loads it.
  executable_.program_binary = SimProgram{}.encode();
}

// Takes the next index and files the tensor under it, so indexes follow call order without gaps. A
// first model with two inputs and one output gets 0 and 1, then 2, and its model bytes get 3; the
// next model starts at 4.
TensorIndex ProgramBuilder::add_tensor(Tensor tensor) {
  const TensorIndex index{next_index_++};
  executable_.low_level_ir.tensors.insert(index, std::move(tensor));
  return index;
}

ProgramBuilder& ProgramBuilder::add_external_model(const ExternalModel& model) {
  auto& lir = executable_.low_level_ir;
  std::vector<TensorIndex> inputs;
  std::vector<TensorIndex> outputs;
  for (const auto& t : model.inputs) inputs.push_back(add_tensor(tensor_of(t)));
  for (const auto& t : model.outputs) outputs.push_back(add_tensor(tensor_of(t)));

  // The model's exact bytes, one 8-bit element each.
  auto byte_type = npu_ir_common::ElementType::uint8_from_scale(0, 1.0);
  if (!byte_type) npu_utils::invariant_failed("the 8-bit model type is valid");
  // The single dimension is the byte count, so shape and buffer agree: a 10-byte model gives a
  // shape of {10}.
  auto constant =
      Tensor::create(npu_ir_common::UnlabeledShape{{model.model.size()}}, *byte_type,
                     npu_ir_common::Buffer::copy_bytes(std::as_bytes(std::span(model.model))));
  if (!constant) npu_utils::invariant_failed("a byte tensor fits its bytes");
  constant->set_name(model.name + "/model");
  const TensorIndex model_index = add_tensor(std::move(*constant));

  // Appending keeps earlier models' entries in front, so the program's input and output order is
  // the order of the calls.
  lir.inputs.insert(lir.inputs.end(), inputs.begin(), inputs.end());
  lir.outputs.insert(lir.outputs.end(), outputs.begin(), outputs.end());
  // The model bytes are listed as static, apart from the inputs, and the operator refers to them
  // by this index.
  lir.static_tensors.push_back(model_index);
  // Any kind other than OnnxRuntime takes the Tflite branch, including one added to the enum
  // later.
  if (model.kind == ExternalModel::Kind::OnnxRuntime) {
    lir.external_operators.push_back(
        npu_ir::Operator{model.name, npu_ir::OperatorOption(npu_ir::op::OnnxRuntime{
                                         inputs, outputs, model_index, model.name, {}})});
  } else {
    lir.external_operators.push_back(npu_ir::Operator{
        model.name,
        npu_ir::OperatorOption(npu_ir::op::Tflite{inputs, outputs, model_index, model.name, {}})});
  }
  return *this;
}

// Encodes the models added so far and leaves the builder unchanged, so more can be added and
// encoded again.
std::vector<std::uint8_t> ProgramBuilder::to_bytes() const {
  return npu_ir::OskavelIr::enf(executable_).to_bytes();
}

}  // namespace platform_sim
