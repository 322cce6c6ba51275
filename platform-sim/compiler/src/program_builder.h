// Writes executable programs in the compiled-program format, for the
// stand-in compiler and for tests: models run as external operators (the
// model's bytes a constant tensor), inputs and outputs model after model,
// the chip's configuration, a device binary in the simulated library's
// program format. With the NPU step, each model's inputs first pass through
// one device task that copies them through DRAM.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "npu-config/src/config.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir/src/oskavel_ir/executable.h"
#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "platform-sim/hardware/src/sim_program.h"

namespace platform_sim {

struct ProgramTensor {
  std::string name;
  std::vector<std::uint64_t> sizes;
  npu_ir_common::ElementType element_type = npu_ir_common::ElementType::float32();
};

struct ExternalModel {
  enum class Kind : std::uint8_t { OnnxRuntime, Tflite };
  Kind kind = Kind::OnnxRuntime;
  std::string name;
  std::vector<ProgramTensor> inputs;
  std::vector<ProgramTensor> outputs;
  std::vector<std::uint8_t> model;
};

// One operator the runtime runs on the host (a CPU task): its inputs become
// program inputs and its output a program output, in the order given; the
// operator is made once their indexes are known.
struct CpuOperator {
  std::string name;
  // Shapes and element types; data is not kept (the runner feeds it).
  std::vector<npu_ir_common::Tensor> inputs;
  npu_ir_common::Tensor output;
  std::function<npu_ir::OperatorOption(std::span<const npu_ir_common::TensorIndex> inputs,
                                       npu_ir_common::TensorIndex output)>
      make;
};

class ProgramBuilder {
 public:
  // Each tensor the device reads or writes starts on this boundary of the
  // program's DRAM area.
  static constexpr std::uint64_t kDramSlot = 4096;

  explicit ProgramBuilder(const npu_config::Config& chip);

  // From now on each model with inputs gets an NPU step: its inputs are
  // written to the device, one task (processing element 0, slot 0, entry =
  // its execution index) copies each into a device tensor of the same shape
  // and commits it, and the model's operator reads those copies. The
  // device-side tensors have tagged shapes (no axis labels), so they move
  // byte for byte without a slice layout. The task opens and closes with the
  // task-begin and task-end profile hints; a hint's number is the position
  // of its point in the program's profile points.
  ProgramBuilder& with_npu_step();
  bool has_npu_step() const { return npu_step_; }

  // Appends the model's inputs and outputs to the program's lists and one
  // external operator that runs it; tensor indexes count up from 0.
  ProgramBuilder& add_external_model(const ExternalModel& model);
  // The same, taking the model's bytes (`model.model`) where they are; its
  // other fields are left as they were.
  ProgramBuilder& add_external_model(ExternalModel&& model);

  // Appends the operator's inputs and output to the program's lists and the
  // operator as one more external operator; with the NPU step, the
  // operator reads the device's copies of its inputs.
  ProgramBuilder& add_cpu_operator(const CpuOperator& op);

  // Programs of several operators over shared tensors (the stand-in
  // compiler's placed models). A program input, in the order of the calls;
  // with the NPU step, operators must read `through_device`'s copies.
  npu_ir_common::TensorIndex add_input(const ProgramTensor& tensor);
  // A tensor one operator writes and others read, neither input nor output.
  npu_ir_common::TensorIndex add_intermediate(const ProgramTensor& tensor);
  npu_ir_common::TensorIndex add_intermediate(const std::string& name,
                                              npu_ir_common::TensorShape shape,
                                              npu_ir_common::ElementType type);
  // A constant (its data in the program), which operators read on the
  // host.
  npu_ir_common::TensorIndex add_constant(npu_ir_common::Tensor tensor);
  // A model's bytes as a constant for a sub-model operator, kept where
  // they are (a large model's are not copied).
  npu_ir_common::TensorIndex add_model_bytes(const std::string& name,
                                             std::vector<std::uint8_t> bytes);
  // Appends `tensor` to the program's outputs (in the order of the calls).
  void add_output(npu_ir_common::TensorIndex tensor);
  void add_operator(std::string name, npu_ir::OperatorOption option);
  // With the NPU step, one device task copying `inputs` (program inputs)
  // and the copies' indexes; without it, `inputs` themselves.
  std::vector<npu_ir_common::TensorIndex> through_device(
      const std::vector<npu_ir_common::TensorIndex>& inputs);

  const npu_ir::Executable& executable() const { return executable_; }
  // The whole program, container and checksum included; from a builder
  // that is done with, without a copy of the program first.
  std::vector<std::uint8_t> to_bytes() const&;
  std::vector<std::uint8_t> to_bytes() &&;
  // to_bytes() as the container's header and its payload, apart.
  npu_ir::OskavelIr::Parts to_parts() &&;

 private:
  ProgramBuilder& add_external_model(const ExternalModel& model, std::vector<std::uint8_t> bytes);

  npu_ir_common::TensorIndex add_tensor(npu_ir_common::Tensor tensor);
  // The device copies of `inputs` and the task that makes them.
  std::vector<npu_ir_common::TensorIndex> add_npu_step(
      const std::vector<npu_ir_common::TensorIndex>& inputs);

  npu_ir::Executable executable_;
  SimProgram device_program_;
  std::uint64_t next_index_ = 0;
  bool npu_step_ = false;
  std::uint64_t dram_used_ = 0;
};

}  // namespace platform_sim
