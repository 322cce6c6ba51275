// What the feed buffers of both chip generations share: a register width
// counted in elements, the bytes of one zero-point element, and the layout of
// the sliding windows a feed buffer presents over its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-utils/src/error.h"

namespace npu_ir::tu_ops {

// A shift-register or MAC width of `bytes` as elements of `type`; types the
// feed buffer does not take are an error.
[[nodiscard]] npu_utils::Result<std::uint64_t> feed_width_in_elements(
    std::uint64_t bytes, const npu_ir_common::ElementType& type);

// The bytes of one element of `width` bytes holding the type's zero point
// (both halves of a DoubleInt4 byte; 4-bit values one per byte).
std::vector<std::byte> zero_point_element(const npu_ir_common::ElementType& type,
                                          std::size_t width);

// The windows over `input`'s rows lengthened to `row_length`: the last tail
// axis slid into `sliding`'s windows, as many positions as it has frames;
// the innermost in-slice axes split by `splits` from the innermost on (each
// named `split_name` in errors); each of `tilings` appended as a broadcast
// axis; the tail in lines of the MAC width.
[[nodiscard]] npu_utils::Result<npu_ir_common::ProjectionShape> feed_window_layout(
    const npu_ir_common::BufferShape& input, std::uint64_t row_length, const Sliding& sliding,
    std::span<const std::uint64_t> splits, std::string_view split_name,
    std::span<const std::uint64_t> tilings, const npu_ir_common::ElementType& type);

}  // namespace npu_ir::tu_ops
