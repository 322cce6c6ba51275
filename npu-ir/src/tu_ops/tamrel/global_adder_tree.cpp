// The first generation's global adder tree: the second generation's fold of
// slice groups for Int32 data, added or maximised, with every slice taking
// part (no padding recognised) and nothing broadcast back.
#include <vector>

#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"

namespace npu_ir::tu_ops::tamrel {

namespace {

const char* mode_name(GatContractionMode m) {
  return m == GatContractionMode::Add ? "Add" : "Max";
}

// The same fold as a second-generation record without promotion
// destinations or valid counts: every slice counts and the promoted axes
// follow the kept partitioning axes in list order. It is executed with no
// broadcast axes, so nothing is broadcast back whichever generation the
// process's chip is.
corvanta::GlobalAdderTree as_folding(const GlobalAdderTree& g) {
  corvanta::GlobalAdderTree c;
  c.input_shape = g.input_shape;
  c.element_type = g.element_type;
  c.contraction_mode = g.contraction_mode == GatContractionMode::Add
                           ? corvanta::GatContractionMode::GatAdd
                           : corvanta::GatContractionMode::GatMax;
  c.num_contraction_axes = g.num_contraction_axes;
  c.promoted_axes = g.promoted_axes;
  return c;
}

}  // namespace

npu_utils::Result<BufferShape> GlobalAdderTree::output_shape() const {
  return as_folding(*this).output_shape_broadcast_over({});
}

npu_utils::Result<npu_ir_common::Tensor> GlobalAdderTree::execute(
    const npu_ir_common::Buffer& input) const {
  if (element_type.kind() != npu_ir_common::ElementKind::Int32) {
    return npu_utils::fail("unsupported contraction {} for element type {}",
                           mode_name(contraction_mode), element_type);
  }
  return as_folding(*this).execute_broadcast_over(input, {});
}

}  // namespace npu_ir::tu_ops::tamrel
