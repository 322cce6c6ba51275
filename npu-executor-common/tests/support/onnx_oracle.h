// ONNX Runtime as an independent oracle: a model of one node over tensors of
// the operator tests, run on the same data, its one output's bytes back.
// Tensors are passed as their element type (quantised 8-bit types as plain
// int8/uint8: the oracle sees the stored values) and their logical sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"

namespace npu_executor::testing {

struct OnnxAttribute {
  std::string name;
  std::variant<std::int64_t, float, std::string, std::vector<std::int64_t>> value;
};

struct OnnxOperand {
  std::string name;
  npu_ir_common::Tensor tensor;
  // A constant of the model (an initializer) rather than a fed input.
  bool constant = false;
};

struct OnnxNode {
  std::string op_type;
  // The node's inputs in order; an empty name leaves an optional input out.
  std::vector<OnnxOperand> operands;
  std::vector<OnnxAttribute> attributes = {};
  npu_ir_common::ElementType output_type = npu_ir_common::ElementType::float32();
  // The opset of the default domain.
  std::int64_t opset = 13;
};

// A constant tensor of 64-bit integers, one axis (Slice's starts, Pad's pads).
npu_ir_common::Tensor i64_values(std::vector<std::int64_t> values);

// The node's one output, as the bytes ONNX Runtime computed.
[[nodiscard]] npu_utils::Result<std::vector<std::byte>> run_onnx_node(const OnnxNode& node);

}  // namespace npu_executor::testing
