// pad_axis: two constant slabs joined around the input.
#include "npu-alu/src/tensor/pad_axis.h"

#include <cstdint>
#include <vector>

#include "npu-utils/src/ndarray/join.h"
#include "npu-utils/src/ndarray/layout.h"
#include "npu-utils/src/ndarray/shape_error.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu {

using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

// Pads one axis by building a leading and a trailing array of the fill value and concatenating
// them with the input between them. Both slabs are sized from one copy of the input's shape in
// which only the padded axis is replaced, so they agree with the input on the other axes. Each
// slab's size is checked before it is built, and errors come back as results.
template <typename T>
Result<Array<T>> pad_axis(View<T> input, std::size_t axis, std::size_t before, std::size_t after,
                          T fill) {
  // Must come first, because shape[axis] is written below without a bounds check.
  if (axis >= input.ndim())
    return npu_utils::fail("axis {} is out of range for an array of {} axes", axis, input.ndim());
  std::vector<std::size_t> shape(input.shape().begin(), input.shape().end());
  // A slab too big to count is the shape error the join would give, not a
  // stop inside the array's constructor.
  shape[axis] = before;
  if (!npu_utils::nd::checked_element_count(shape))
    return npu_utils::nd::fail_shape(npu_utils::nd::ShapeErrorKind::Overflow);
  // With before = 0 the slab has no elements but keeps its rank, so the join needs no special
  // case.
  const auto lead = Array<T>::full(shape, fill);
  shape[axis] = after;
  if (!npu_utils::nd::checked_element_count(shape))
    return npu_utils::nd::fail_shape(npu_utils::nd::ShapeErrorKind::Overflow);
  const auto trail = Array<T>::full(shape, fill);
  // An input of [2, 3] padded on axis 1 with before 1 and after 2 joins [2, 1], [2, 3] and [2, 2]
  // into [2, 6]. The join's own error, if it gives one, is returned unchanged.
  return npu_utils::nd::concatenate<T>(axis, {lead.view(), input, trail.view()});
}

template Result<Array<float>> pad_axis<float>(View<float>, std::size_t, std::size_t, std::size_t,
                                              float);
template Result<Array<std::uint32_t>> pad_axis<std::uint32_t>(View<std::uint32_t>, std::size_t,
                                                              std::size_t, std::size_t,
                                                              std::uint32_t);
template Result<Array<npu_utils::bf16>> pad_axis<npu_utils::bf16>(View<npu_utils::bf16>,
                                                                  std::size_t, std::size_t,
                                                                  std::size_t, npu_utils::bf16);
template Result<Array<std::int8_t>> pad_axis<std::int8_t>(View<std::int8_t>, std::size_t,
                                                          std::size_t, std::size_t, std::int8_t);
template Result<Array<std::uint8_t>> pad_axis<std::uint8_t>(View<std::uint8_t>, std::size_t,
                                                            std::size_t, std::size_t, std::uint8_t);

}  // namespace npu_alu
