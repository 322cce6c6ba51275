// Tensor::pad, align_axis and align_axes: each builds one border list (a
// negative amount crops) and pads the view of the valid elements in one
// pass into an array pre-filled with the element type's fill value, which
// is then written back. align_axes cuts and pads in that same pass.
#include <limits>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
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

npu_utils::Result<std::int64_t> signed_size(std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return npu_utils::fail("size {} does not fit a signed 64-bit count", size);
  }
  return static_cast<std::int64_t>(size);
}

}  // namespace

namespace {

npu_utils::Result<void> pad_with(Tensor& t, std::span<const nd::Border> borders, PadValue value) {
  return visit_moved_type(
      t.element_type(), [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        const T fill = TRY(moved_fill<T>(t.element_type(), value));
        const nd::CowArray<T> elements = TRY(read_elements<T>(t));
        nd::Array<T> padded = TRY(nd::pad_array<T>(elements.view(), borders, fill));
        return write_back<T>(t, std::move(padded));
      });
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
  const std::vector<std::uint64_t> sizes = TRY(editable_sizes(shape_, true));
  const std::size_t p = axis.position();
  if (p >= sizes.size()) return std::unexpected(axis_out_of_range(p, sizes.size()));
  if (alignment == 0) return npu_utils::fail("alignment should be at least 1");
  const std::int64_t size = TRY(signed_size(sizes[p]));
  const std::uint64_t rem = sizes[p] % alignment;
  const std::uint64_t grow = rem == 0 ? 0 : alignment - rem;
  if (grow > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - size)) {
    return npu_utils::fail("size {} aligned to {} does not fit a signed 64-bit count", size,
                           alignment);
  }
  std::vector<nd::Border> borders(sizes.size());
  borders[p] = nd::Border{0, static_cast<std::int64_t>(grow)};
  return pad_with(*this, borders, value);
}

npu_utils::Result<void> Tensor::align_axes(std::span<const std::uint64_t> targets) {
  const std::size_t n = shape_.ndim();
  if (targets.size() != n) return npu_utils::fail("number of dimensions should be {}.", n);
  const std::vector<std::uint64_t> sizes = TRY(editable_sizes(shape_, n != 0));
  std::vector<nd::Border> borders(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (targets[k] == 0)
      return npu_utils::fail("the target size of axis {} should be at least 1", k);
    // A longer axis is cut to the target, a shorter one filled up to it; an
    // empty axis stays empty (rounding 0 up gives 0) and pad_array refuses it.
    const std::int64_t size = TRY(signed_size(sizes[k]));
    const std::int64_t target = sizes[k] == 0 ? 0 : TRY(signed_size(targets[k]));
    borders[k] = nd::Border{0, target - size};
  }
  return pad_with(*this, borders, PadValue::Zero);
}

}  // namespace npu_ir_common
