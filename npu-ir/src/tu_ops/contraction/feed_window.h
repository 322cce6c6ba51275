// What the feed buffers of both chip generations share: a register width
// counted in elements, the bytes of one zero-point element, the input's rows
// as the shift register holds them, the walk over a buffer's rows, and the
// layout of the sliding windows a feed buffer presents over its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-utils/src/error.h"

namespace npu_ir::tu_ops {

// A shift-register or MAC width of `bytes` as elements of `type`; types the
// feed buffer does not take are an error ("internal error: entered
// unreachable code").
[[nodiscard]] npu_utils::Result<std::uint64_t> feed_width_in_elements(
    std::uint64_t bytes, const npu_ir_common::ElementType& type);
// The shift register's and the MAC array's widths of the chip configuration
// in elements of `type`.
[[nodiscard]] npu_utils::Result<std::uint64_t> shift_register_elements(
    const npu_ir_common::ElementType& type);
[[nodiscard]] npu_utils::Result<std::uint64_t> mac_elements(const npu_ir_common::ElementType& type);
// The second generation's (lowest, highest) feed-buffer shift for `type`:
// the configuration's 8-bit range for Int8 and the 8-bit floats, its 4-bit
// range for Int4 (halved, truncating, for DoubleInt4), its 16-bit range for
// Bfloat16. Another type is the error of feed_width_in_elements; another
// chip generation stops.
[[nodiscard]] npu_utils::Result<std::pair<std::int64_t, std::int64_t>> feed_shift_range(
    const npu_ir_common::ElementType& type);

// The row length after one operation: a slice of `offset` shortens it (an
// offset past the length is an error), a left padding lengthens it up to
// the shift register's width.
[[nodiscard]] npu_utils::Result<std::uint64_t> feed_operation_length(
    const FeedBufferOperation& operation, std::uint64_t length,
    const npu_ir_common::ElementType& type);

// The axes a feed buffer adds to its input's: one per frame size and one per
// tiling. Each list must hold fewer than 256 entries; the sum is taken in 8
// bits.
[[nodiscard]] npu_utils::Result<std::uint8_t> feed_added_axes(
    const Sliding& sliding, std::span<const std::uint64_t> tilings);

// The bytes of one element of `width` bytes holding the type's zero point
// (both halves of a DoubleInt4 byte; 4-bit values one per byte).
std::vector<std::byte> zero_point_element(const npu_ir_common::ElementType& type,
                                          std::size_t width);

// A feed buffer's input as its rows reach the shift register.
struct FeedRows {
  // The input, 4-bit values one per byte.
  npu_ir_common::Tensor input;
  // Bytes of one element, and of one element holding the zero point.
  std::size_t width = 0;
  std::vector<std::byte> zero_point;
  // Elements of a row the shift register holds: the row aligned up to whole
  // flits (of `channels` channels), cut to the register's width.
  std::uint64_t held = 0;
  // Elements of a held row that come from the input.
  std::uint64_t real = 0;
};

// The input of a feed buffer whose rows are the one tail axis of
// `input_shape` (more tail axes are an error), under the process-wide chip.
[[nodiscard]] npu_utils::Result<FeedRows> feed_rows(const npu_ir_common::BufferShape& input_shape,
                                                    const npu_ir_common::ElementType& type,
                                                    const npu_ir_common::Buffer& input,
                                                    std::uint64_t channels);

// One row (the innermost axis) of a buffer: the element it starts at, and
// its number among the rows of another layout of the same outer axes.
struct BufferRow {
  std::uint64_t source = 0;
  std::uint64_t index = 0;
};

// Every row of `input` in order, numbered in `rows`: a layout with the same
// outer axes and rows of `row_length` elements.
std::vector<BufferRow> buffer_rows(const npu_ir_common::BufferShape& input,
                                   const npu_ir_common::BufferShape& rows,
                                   std::uint64_t row_length);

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
