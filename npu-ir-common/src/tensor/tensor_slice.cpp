// Tensor::slice: the requests become one range per axis, checked so that
// every kept position lies inside its axis; the view of the valid elements
// is cut and copied once, and the copy written back.
#include <limits>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-ir-common/src/tensor/sliced_data.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/ndarray/strided_slice.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

// The range that keeps `r.size` positions from the clamped start, or an
// error when one of them would leave an axis of `len` positions.
npu_utils::Result<nd::SliceRange> range_of(const AxisSlice& r, std::uint64_t len) {
  if (r.size > len) return npu_utils::fail("sliced size must be smaller or equal to original size");
  if (r.size == 0) return nd::SliceRange::range(0, 0, 1);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t clamped = std::min(r.start, len - 1);
  auto leaves = [&] {
    return npu_utils::fail(
        "slice of {} positions from {} by step {} leaves an axis of {} positions", r.size, clamped,
        r.step, len);
  };
  // last = start + step * (size - 1), formed without wrapping.
  std::int64_t last = 0;
  if (len > kMax || __builtin_mul_overflow(r.step, static_cast<std::int64_t>(r.size - 1), &last) ||
      __builtin_add_overflow(last, static_cast<std::int64_t>(clamped), &last) || last < 0 ||
      static_cast<std::uint64_t>(last) >= len) {
    return leaves();
  }
  const auto first = static_cast<std::int64_t>(clamped);
  const std::int64_t end = last;
  return r.step > 0 ? nd::SliceRange::range(first, end + 1, r.step)
                    : nd::SliceRange::range(end, first + 1, r.step);
}

// One range per axis of the tensor: the requested ones checked, the others
// whole.
npu_utils::Result<std::vector<nd::SliceRange>> slice_ranges(const TensorShape& shape,
                                                            std::span<const AxisSlice> requests) {
  if (is_undetermined(shape)) return npu_utils::fail(kUndeterminedSizes);
  if (shape.is_dynamic() && !requests.empty()) {
    return npu_utils::fail("DynamicShape does not support index_mut");
  }
  const std::vector<std::uint64_t> sizes = shape.unaligned_sizes();
  std::vector<nd::SliceRange> ranges;
  ranges.reserve(sizes.size());
  for (std::uint64_t len : sizes)
    ranges.push_back(nd::SliceRange::range(0, static_cast<std::int64_t>(len)));
  for (const AxisSlice& r : requests) {
    const std::size_t p = r.axis.position();
    if (p >= sizes.size()) return std::unexpected(axis_out_of_range(p, sizes.size()));
    ranges[p] = TRY(range_of(r, sizes[p]));
  }
  return ranges;
}

// A step of 0 keeps one position as a range that strided slicing refuses;
// it is refused here, after the element type and the read, with the text
// strided slicing would stop with.
npu_utils::Result<void> check_steps(std::span<const nd::SliceRange> ranges) {
  for (const nd::SliceRange& r : ranges) {
    if (r.step == 0) return npu_utils::fail("assertion failed: step != 0");
  }
  return {};
}

}  // namespace

npu_utils::Result<void> Tensor::slice(std::span<const AxisSlice> requests) {
  const std::vector<nd::SliceRange> ranges = TRY(slice_ranges(shape_, requests));
  return visit_moved_type(
      element_type_, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        const nd::CowArray<T> elements = TRY(read_elements<T>(*this));
        TRY(check_steps(ranges));
        return write_back<T>(
            *this, nd::strided_slice(elements.view(), std::span<const nd::SliceRange>(ranges)));
      });
}

npu_utils::Result<Buffer> sliced_data(const Tensor& t, std::span<const AxisSlice> requests) {
  const std::vector<nd::SliceRange> ranges = TRY(slice_ranges(t.shape(), requests));
  return visit_moved_type(
      t.element_type(), [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<Buffer> {
        const nd::CowArray<T> elements = TRY(read_elements<T>(t));
        TRY(check_steps(ranges));
        return written_data<T>(
            t, nd::strided_slice(elements.view(), std::span<const nd::SliceRange>(ranges)));
      });
}

}  // namespace npu_ir_common
