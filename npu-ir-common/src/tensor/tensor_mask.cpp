// Tensor::mask: the aligned extent masked into a new array pre-filled with
// the zero point, whose storage becomes the buffer.
#include <limits>

#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-utils/src/ndarray/mask.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

// Counts past the signed range cannot fit any axis: they saturate and fail
// the bound check of mask_array.
std::int64_t count_of(std::uint64_t n) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  return n > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(n);
}

}  // namespace

npu_utils::Result<void> Tensor::mask(std::span<const AxisMask> masks) {
  const std::size_t n = shape_.ndim();
  std::vector<nd::Border> borders(n);
  for (const AxisMask& m : masks) {
    const std::size_t p = m.axis.position();
    if (p >= n) return std::unexpected(axis_out_of_range(p, n));
    borders[p] = nd::Border{count_of(m.leading), count_of(m.trailing)};
  }
  TRY(check_uniform_zero_points(element_type_));
  return visit_moved_type(element_type_,
                          [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
                            const nd::View<T> aligned = TRY(moved_aligned_view<T>(*this));
                            const T fill = TRY(moved_fill<T>(element_type_, PadValue::Zero));
                            nd::Array<T> masked = TRY(nd::mask_array<T>(aligned, borders, fill));
                            Buffer masked_buffer = Buffer::from_array(std::move(masked));
                            // A layout with padding slots the aligned extent
                            // does not cover needs more bytes than the masked
                            // array holds: refuse instead of installing a
                            // buffer too short for the shape.
                            TRY(validate_tensor_parts(shape_, element_type_, masked_buffer.len()));
                            buffer_ = std::move(masked_buffer);
                            return {};
                          });
}

}  // namespace npu_ir_common
