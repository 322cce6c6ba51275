// Enlarging a tensor along chosen axes: repetition of the whole data, and
// the grouped expansion that keeps the data on the diagonal of two axes.
#include <limits>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-utils/src/ndarray/join.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

npu_utils::Result<void> Tensor::concatenate(AxisIndex axis, std::uint64_t count) {
  return visit_moved_type(
      element_type_, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        const nd::CowArray<T> elements = TRY(read_elements<T>(*this));
        const nd::View<T> data = elements.view();
        if (count == 0) return nd::fail_shape(nd::ShapeErrorKind::Unsupported);
        if (axis.position() >= data.ndim()) return nd::fail_shape(nd::ShapeErrorKind::OutOfBounds);
        if (count > std::numeric_limits<std::uint32_t>::max()) {
          return nd::fail_shape(nd::ShapeErrorKind::Overflow);
        }
        const std::vector<nd::View<T>> parts(count, data);
        const nd::Array<T> joined = TRY(nd::concatenate<T>(axis.position(), parts));
        Tensor next = *this;
        TRY(assign_moved(next, joined.view()));
        *this = std::move(next);
        return {};
      });
}

npu_utils::Result<void> Tensor::expand_groups(AxisIndex axis_a, AxisIndex axis_b,
                                              std::uint64_t groups) {
  const std::size_t a = axis_a.position();
  const std::size_t b = axis_b.position();
  if (shape_.is_dynamic()) return npu_utils::fail("DynamicShape does not support expand_groups");
  if (a >= shape_.ndim() || b >= shape_.ndim()) {
    return npu_utils::fail("axes {} and {} are not both below the rank {}", a, b, shape_.ndim());
  }
  TRY(check_uniform_zero_points(element_type_));
  return visit_moved_type(
      element_type_, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        const nd::CowArray<T> elements = TRY(read_elements<T>(*this));
        const nd::View<T> data = elements.view();
        const T fill = TRY(moved_fill<T>(element_type_, PadValue::Zero));
        const std::size_t size_a = data.shape()[a];
        const std::size_t size_b = data.shape()[b];
        std::vector<std::size_t> sizes(data.shape().begin(), data.shape().end());
        for (auto [axis, size] : {std::pair{a, size_a}, std::pair{b, size_b}}) {
          if (groups != 0 && size > std::numeric_limits<std::size_t>::max() / groups) {
            return nd::fail_shape(nd::ShapeErrorKind::Overflow);
          }
          sizes[axis] = size * groups;
        }
        if (!nd::checked_element_count(sizes)) return nd::fail_shape(nd::ShapeErrorKind::Overflow);
        std::vector<std::size_t> from;
        const auto expanded = nd::Array<T>::from_fn(sizes, [&](std::span<const std::size_t> i) {
          if (i[a] != i[b]) return fill;
          from.assign(i.begin(), i.end());
          from[a] = i[a] % size_a;
          from[b] = i[b] % size_b;
          return data.at(from);
        });
        Tensor next = *this;
        TRY(assign_moved(next, expanded.view()));
        *this = std::move(next);
        return {};
      });
}

}  // namespace npu_ir_common
