// The Mean arm's choice between its pooling window and its summation.
#include "npu-executor-common/src/operator/calculate/windowed_mean.h"

#include <bit>

#include "npu-ir-common/src/axis/axis.h"
#include "npu-ir-common/src/axis/axis_size_map.h"

namespace npu_executor {

namespace {
constexpr std::size_t kNhwcNdim = 4;
}  // namespace

npu_utils::Result<bool> is_windowed_mean(const npu_ir_common::Tensor& input,
                                         std::span<const std::uint8_t> axes) {
  const npu_ir_common::TensorShape& shape = input.shape();
  if (shape.ndim() != kNhwcNdim) return false;
  const npu_ir_common::AxisSizeMap* map = TRY(shape.checked_axis_size_map());
  for (const std::uint8_t position : axes) {
    if (position >= map->len())
      return npu_utils::fail("axis {} is out of bounds for an input of {} axes", position,
                             map->len());
    // Width, Height and Channel have the codes 0, 1 and 2.
    if (npu_ir_common::axis_code(map->axis_at(position)) >= 3) return false;
  }
  return std::has_single_bit(shape.sizes().front());
}

}  // namespace npu_executor
