// Re-laying a tensor's data into a device buffer layout: another grouping
// of the same axes, or another tail alignment.
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

npu_utils::Result<void> check_tail_alignment(std::uint64_t alignment) {
  if (alignment == 0) return npu_utils::fail("tail shape alignment should not be zero");
  return {};
}

}  // namespace

npu_utils::Result<void> Tensor::convert_to_buffer_shape(BufferShape target) {
  const std::optional<BufferShape> current = shape_.to_buffer_shape();
  if (!current) return npu_utils::fail("unsupported shape({})", to_string(shape_));
  if (current->axes() != target.axes()) {
    return npu_utils::fail("incompatible axis sequence: {} != {}", to_string(*current),
                           to_string(target));
  }
  return visit_moved_type(element_type_,
                          [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
                            // After the shape and element checks, before
                            // anything changes: no layout has alignment 0.
                            TRY(check_tail_alignment(target.tail_shape_alignment()));
                            const nd::CowArray<T> data = TRY(read_elements<T>(*this));
                            Tensor next = *this;
                            next.shape_ = std::move(target);
                            TRY(assign_moved(next, data.view()));
                            *this = std::move(next);
                            return {};
                          });
}

npu_utils::Result<void> Tensor::set_tail_shape_alignment(std::uint64_t alignment) {
  return visit_moved_type(
      element_type_, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        const nd::CowArray<T> data = TRY(read_elements<T>(*this));
        if (std::get_if<BufferShape>(&shape_.inner()) == nullptr) {
          return npu_utils::fail("tensor shape({}) should be a buffer shape.", to_string(shape_));
        }
        TRY(check_tail_alignment(alignment));
        Tensor next = *this;
        std::get<BufferShape>(next.shape_.inner_mut()).set_tail_shape_alignment(alignment);
        TRY(assign_moved(next, data.view()));
        *this = std::move(next);
        return {};
      });
}

}  // namespace npu_ir_common
