// Tensor::pad, align_axis and align_axes: each builds one border list (a
// negative amount of Tensor::pad crops) and pads the view of the valid
// elements in one pass into an array pre-filled with the element type's
// fill value, which is then written back. align_axes first cuts its longer
// axes with Tensor::slice, then aligns every axis to its target in one pass.
#include <limits>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/align.h"
#include "npu-utils/src/ndarray/pad.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

// The valid sizes of a shape that can be edited by position.
npu_utils::Result<std::vector<std::uint64_t>> editable_sizes(const TensorShape& shape,
                                                             bool any_request) {
  if (is_undetermined(shape)) return npu_utils::fail(kUndeterminedSizes);
  if (shape.is_dynamic() && any_request) {
    return npu_utils::fail("DynamicShape does not support index_mut");
  }
  return shape.unaligned_sizes();
}

npu_utils::Result<void> pad_with(Tensor& t, std::span<const nd::Border> borders, PadValue value) {
  return visit_moved_type(
      t.element_type(), [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        const nd::CowArray<T> elements = TRY(read_elements<T>(t));
        const T fill = TRY(moved_fill<T>(t.element_type(), value));
        nd::Array<T> padded = TRY(nd::pad_array<T>(elements.view(), borders, fill));
        return write_back<T>(t, std::move(padded));
      });
}

// One axis to round up: its position and its alignment.
struct AxisAlignment {
  std::size_t axis = 0;
  std::uint64_t alignment = 0;
};

// The alignment steps of align_axis and align_axes: each axis named grows
// at its end to align_up(size, alignment), all of them in one pass. A zero
// alignment is refused with the error `zero_alignment` makes for its axis.
npu_utils::Result<void> align_to(Tensor& t, std::span<const AxisAlignment> requests, PadValue value,
                                 npu_utils::Error (*zero_alignment)(std::size_t axis)) {
  const std::vector<std::uint64_t> sizes = TRY(editable_sizes(t.shape(), !requests.empty()));
  std::vector<nd::Border> borders(sizes.size());
  for (const AxisAlignment& r : requests) {
    if (r.axis >= sizes.size()) return std::unexpected(axis_out_of_range(r.axis, sizes.size()));
    if (r.alignment == 0) return std::unexpected(zero_alignment(r.axis));
    const std::uint64_t size = sizes[r.axis];
    const std::uint64_t aligned = npu_utils::align_up(size, r.alignment);
    // align_up wraps near the top of the range, and borders are signed.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (aligned < size || aligned > kMax) {
      return npu_utils::fail("size {} aligned to {} does not fit a signed 64-bit count", size,
                             r.alignment);
    }
    borders[r.axis] = nd::Border{0, static_cast<std::int64_t>(aligned - size)};
  }
  return pad_with(t, borders, value);
}

npu_utils::Error alignment_below_one(std::size_t) {
  return npu_utils::Error::from_message("alignment should be at least 1");
}

npu_utils::Error target_below_one(std::size_t axis) {
  return npu_utils::Error::format("the target size of axis {} should be at least 1", axis);
}

}  // namespace

npu_utils::Result<void> Tensor::pad(std::span<const PadRequest> requests, PadValue value) {
  const std::vector<std::uint64_t> sizes = TRY(editable_sizes(shape_, !requests.empty()));
  std::vector<nd::Border> borders(sizes.size());
  for (const PadRequest& r : requests) {
    const std::size_t p = r.axis.position();
    if (p >= sizes.size()) return std::unexpected(axis_out_of_range(p, sizes.size()));
    borders[p] = nd::Border{r.before, r.after};
  }
  return pad_with(*this, borders, value);
}

npu_utils::Result<void> Tensor::align_axis(AxisIndex axis, std::uint64_t alignment,
                                           PadValue value) {
  const AxisAlignment request{axis.position(), alignment};
  return align_to(*this, std::span(&request, 1), value, alignment_below_one);
}

npu_utils::Result<void> Tensor::align_axes(std::span<const std::uint64_t> targets) {
  const std::size_t n = shape_.ndim();
  if (targets.size() != n) return npu_utils::fail("number of dimensions should be {}.", n);
  const std::vector<std::uint64_t> sizes = TRY(editable_sizes(shape_, n != 0));
  // A longer axis keeps its leading elements. The cuts stay applied when the
  // alignment below fails.
  std::vector<AxisSlice> cuts;
  for (std::size_t k = 0; k < n; ++k) {
    if (sizes[k] > targets[k]) {
      cuts.push_back(AxisSlice{
          .start = 0, .size = targets[k], .axis = TRY(AxisIndex::from_position(k)), .step = 1});
    }
  }
  // An empty cut list would only copy the data, which the alignment below
  // copies again into its result with the same errors.
  if (!cuts.empty()) TRY(slice(cuts));
  // After the cuts no axis exceeds its target, so rounding up to the target
  // gives the target, and an empty axis stays empty (pad_array refuses it).
  std::vector<AxisAlignment> requests;
  requests.reserve(n);
  for (std::size_t k = 0; k < n; ++k) requests.push_back(AxisAlignment{k, targets[k]});
  return align_to(*this, requests, PadValue::Zero, target_below_one);
}

}  // namespace npu_ir_common
