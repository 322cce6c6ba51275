// The nested records that operator kinds hold and that other parts of the IR
// own (vector-engine pass programs, tensor-unit commands, ATen and primitive
// operators, nested graphs). Operator headers only name them here, so that
// they stay light; the kinds hold them in boxes, and the kind codec file that
// reads them includes their own headers.
#pragma once

#include "npu-ir/src/vector_ops/identifier.h"

namespace npu_ir {
class OperatorOption;
// The graph record nested in the `SubGraph` kind.
struct SubGraph;
}  // namespace npu_ir

namespace npu_ir::vector_ops {
struct PassOps;
}  // namespace npu_ir::vector_ops

namespace npu_ir::tu_ops {
struct TuContraction;
}  // namespace npu_ir::tu_ops
namespace npu_ir::tu_ops::tamrel {
struct Command;
}  // namespace npu_ir::tu_ops::tamrel
namespace npu_ir::tu_ops::corvanta {
struct Command;
struct TensorUnit;
}  // namespace npu_ir::tu_ops::corvanta
namespace npu_ir::tu_ops::virtual_tu {
struct VirtualTensorUnit;
}  // namespace npu_ir::tu_ops::virtual_tu

namespace npu_ir_common {
class AtenOperator;
struct PrimitiveOperator;
}  // namespace npu_ir_common

namespace npu_ir::op {

// Vector-engine pass program and its pass numbers.
using PassOps = vector_ops::PassOps;
using PassId = vector_ops::PassId;
// Tensor-unit records of the second generation, the first generation's
// command, and the generation-independent virtual tensor unit.
using TensorUnit = tu_ops::corvanta::TensorUnit;
using TamrelTuCommand = tu_ops::tamrel::Command;
using CorvantaTuCommand = tu_ops::corvanta::Command;
using TuContraction = tu_ops::TuContraction;
using VirtualTensorUnitRecord = tu_ops::virtual_tu::VirtualTensorUnit;
// Named apart from the kinds `SubGraph` and `VirtualTensorUnit` that hold them.
using SubGraphRecord = npu_ir::SubGraph;
using AtenOperator = npu_ir_common::AtenOperator;
using PrimitiveOperator = npu_ir_common::PrimitiveOperator;

}  // namespace npu_ir::op
