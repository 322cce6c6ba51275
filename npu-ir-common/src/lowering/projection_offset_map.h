// Moving a projection-shaped tensor's elements by a list of tagged axes: the
// rule that maps an index over the list to an element offset of the
// tensor's packed buffer, and the re-lowering between projections (or
// buffer shapes) that gathers by the common list and scatters it back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

class ProjectionShape;
class Tensor;
class TensorShape;

// For each entry of the list, the strides and divisors of the layout axes
// whose tags match the entry (BufferShape::index_layouts). The offset of an
// index tuple is the sum over entries of stride_k x (r / divisor_k), r
// taking the remainder after each axis.
struct ProjectionOffsetMap {
  std::vector<AxisDecomposition> rules;
  std::vector<std::uint64_t> sizes;

  std::int64_t offset(std::span<const std::uint64_t> index) const;
};

// The shape's projection, or "tensor shape({}) should be a projection.".
[[nodiscard]] npu_utils::Result<const ProjectionShape*> projection_of(const TensorShape& shape);

// The projection and buffer pairs of Tensor::relower_activation.
[[nodiscard]] npu_utils::Result<void> relower_projection(Tensor& tensor, const TensorShape& target);

}  // namespace npu_ir_common
