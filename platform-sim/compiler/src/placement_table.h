// The stand-in compiler's placement table: which ONNX operators run as the
// runtime's own CPU operator kinds, for which element types and attributes,
// and how the kind's fields and operands are filled. A node no row places
// goes to a sub-model, with the reason the row gives.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <onnx/onnx_pb.h>

#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"

namespace platform_sim::bridge {

// What placement knows of one tensor of the model: its ONNX element type,
// its sizes when shape inference fixed them, and its value when it is a
// constant (an initializer or a Constant node's value).
struct TensorFacts {
  int onnx_type = onnx::TensorProto::UNDEFINED;
  std::optional<std::vector<std::uint64_t>> sizes;
  const onnx::TensorProto* constant = nullptr;
  // A per-tensor quantisation the model states for an 8-bit tensor (the
  // scale and zero point of the QuantizeLinear writing it or the
  // DequantizeLinear reading it).
  std::optional<npu_ir_common::ElementType> quantized;
};

// The node as a row sees it: its attributes and the facts of its operands.
struct NodeView {
  const onnx::NodeProto& node;
  std::int64_t opset;
  std::function<const TensorFacts*(const std::string&)> facts;

  // The facts of input `i`, or null when the node has no such input.
  const TensorFacts* input(std::size_t i) const;
  const TensorFacts* output(std::size_t i) const;
  const onnx::AttributeProto* attribute(std::string_view name) const;
  std::int64_t int_attribute(std::string_view name, std::int64_t fallback) const;
  float float_attribute(std::string_view name, float fallback) const;
};

// One operand of a placed operator: the node's input at a position, or a
// constant the mapping adds (a zero bias the ONNX operator leaves out). An
// input the kind reads with axis labels has its labeled shape (a constant
// is written so, a computed tensor passes through a Reshape).
struct Operand {
  std::optional<std::size_t> input;
  std::optional<npu_ir_common::Tensor> constant;
  std::optional<npu_ir_common::TensorShape> shape = std::nullopt;
};

struct Placed {
  std::vector<Operand> operands;
  // The operator over the operands' indexes (in order) and the output's.
  std::function<npu_ir::OperatorOption(std::span<const npu_ir_common::TensorIndex>,
                                       npu_ir_common::TensorIndex)>
      make;
  // The kind's output shape when it writes axis labels (a Reshape gives the
  // model's plain tensor).
  std::optional<npu_ir_common::TensorShape> output_shape = std::nullopt;
  // Operators before `make` (a node that takes several kinds), each writing
  // a tensor of its shape and of the output's element type: stage k reads
  // the operands and the stages before it (their indexes after the
  // operands'), and `make` reads them all.
  struct Stage {
    std::function<npu_ir::OperatorOption(std::span<const npu_ir_common::TensorIndex>,
                                         npu_ir_common::TensorIndex)>
        make;
    npu_ir_common::TensorShape shape;
  };
  std::vector<Stage> stages = {};
  // For a node of several outputs: the operators over the same operands
  // writing outputs 1, 2, ... (`make` writes output 0).
  std::vector<std::function<npu_ir::OperatorOption(std::span<const npu_ir_common::TensorIndex>,
                                                   npu_ir_common::TensorIndex)>>
      more = {};
  // The row's bound on how far results may be from ONNX Runtime's (its
  // comparison column), when they need not be exact: the compile log names
  // each such row it applied.
  std::optional<std::string_view> bound = std::nullopt;
};

using Placement = std::expected<Placed, std::string>;

struct PlacementRow {
  std::string_view op_type;
  // Opset range of the default domain, both ends included.
  std::int64_t since;
  std::int64_t until;
  std::string_view kind;
  std::string_view element_types;
  // How results compare with ONNX Runtime's (the end-to-end test's rule).
  std::string_view comparison;
  Placement (*place)(const NodeView&);
};

const std::vector<PlacementRow>& placement_table();

// The element type the program gives a tensor of these facts (8-bit
// tensors with their stated quantisation), or nothing for a type the
// runtime does not carry.
std::optional<npu_ir_common::ElementType> program_element_type(const TensorFacts& facts);

// The per-tensor quantisation a node states for an 8-bit tensor of ONNX
// type `code` by its scale and zero point at inputs `scale_at` and the
// next (1 and 2 for QuantizeLinear and DequantizeLinear), or why it states
// none the kinds can hold.
std::expected<npu_ir_common::ElementType, std::string> stated_quantization(
    const NodeView& node, int code, std::size_t scale_at = 1);

// The node's operator, or the reason it stays in a sub-model.
Placement place_node(const NodeView& node);

}  // namespace platform_sim::bridge
