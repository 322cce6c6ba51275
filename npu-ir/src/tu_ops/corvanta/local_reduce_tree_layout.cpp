// The local vector reduce tree's output layout and the masking of its
// padding slots through the valid-count generator.
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-ir/src/tu_ops/valid_count_generator.h"

namespace npu_ir::tu_ops::corvanta {

// Derives the reduce stage's output layout and masks padding in its data. The output keeps the
// input's partitioning axes and tail alignment, has no in-slice axes and ends in one untagged
// element. The mask methods differ only in the fill's type.
BufferShape LocalVectorReduceTree::output_shape() const {
  return BufferShape(input_shape.partitioning_shape(), {},
                     {npu_ir_common::AxisTagSize{npu_ir_common::AxisTag::none(), 1}},
                     input_shape.tail_shape_alignment());
}

npu_utils::Result<npu_ir_common::Buffer> LocalVectorReduceTree::mask_invalid_f32(
    const npu_ir_common::Buffer& buffer, float fill) const {
  return guard_stops([&]() -> npu_utils::Result<npu_ir_common::Buffer> {
    // The generator compares the padded input layout with the axes of the original shape. If it
    // cannot be built, TRY leaves the lambda with the error and no masking takes place.
    const auto generator = TRY(ValidCountGenerator::execute(input_shape, original_shape.axes()));
    return generator.mask_buffer(buffer, fill);
  });
}

npu_utils::Result<npu_ir_common::Buffer> LocalVectorReduceTree::mask_invalid_i32(
    const npu_ir_common::Buffer& buffer, std::int32_t fill) const {
  return guard_stops([&]() -> npu_utils::Result<npu_ir_common::Buffer> {
    const auto generator = TRY(ValidCountGenerator::execute(input_shape, original_shape.axes()));
    return generator.mask_buffer(buffer, fill);
  });
}

}  // namespace npu_ir::tu_ops::corvanta
