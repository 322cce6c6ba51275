// Writes executable programs in the compiled-program format, for the
// stand-in compiler and for tests: models run as external operators (the
// model's bytes a constant tensor), inputs and outputs model after model,
// the chip's configuration, a device binary in the simulated library's
// program format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "npu-config/src/config.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir/src/oskavel_ir/executable.h"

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

class ProgramBuilder {
 public:
  explicit ProgramBuilder(const npu_config::Config& chip);

  // Appends the model's inputs and outputs to the program's lists and one
  // external operator that runs it; tensor indexes count up from 0.
  ProgramBuilder& add_external_model(const ExternalModel& model);

  const npu_ir::Executable& executable() const { return executable_; }
  // The whole program, container and checksum included.
  std::vector<std::uint8_t> to_bytes() const;

 private:
  npu_ir_common::TensorIndex add_tensor(npu_ir_common::Tensor tensor);

  npu_ir::Executable executable_;
  std::uint64_t next_index_ = 0;
};

}  // namespace platform_sim
