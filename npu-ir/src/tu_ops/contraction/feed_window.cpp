// The feed buffers' shared widths, zero-point element, rows and window layout.
#include "npu-ir/src/tu_ops/contraction/feed_window.h"

#include <functional>
#include <numeric>
#include <utility>

#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/contraction/buffer_relayout.h"
#include "npu-utils/src/align.h"

namespace npu_ir::tu_ops {

namespace {

// Turns a feed buffer's input into the sizes and layouts needed to present sliding windows over
// its rows. The width helpers convert configured byte widths to elements, and both the row sizing
// in feed_rows and the padding limit in feed_operation_length rest on them. feed_rows settles how
// much of a row the register holds, buffer_rows pairs each input row with its number in a second
// layout, and feed_window_layout builds the final projection. Nothing is kept between calls; the
// shared input is the process-wide chip configuration, and failures come back as error results.
constexpr const char* kNotAFeedType = "internal error: entered unreachable code";

}  // namespace

using npu_ir_common::AxisSelector;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::ProjectionShape;
using npu_ir_common::StridedShape;

// Counts elements by how many bytes one takes: 64 bytes are 64 Int8, 32 Bfloat16 or 128 Int4
// elements. An odd byte count rounds down for Bfloat16.
npu_utils::Result<std::uint64_t> feed_width_in_elements(std::uint64_t bytes,
                                                        const ElementType& type) {
  switch (type.kind()) {
    case ElementKind::Int8:
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
    // DoubleInt4 keeps two 4-bit halves in one byte and counts as one element, so unlike Int4 the
    // width is not doubled.
    case ElementKind::DoubleInt4:
      return bytes;
    case ElementKind::Bfloat16:
      return bytes / 2;
    case ElementKind::Int4:
      return bytes * 2;
    default:
      return npu_utils::fail(kNotAFeedType);
  }
}

npu_utils::Result<std::uint64_t> shift_register_elements(const ElementType& type) {
  return feed_width_in_elements(npu_config::global_config().shift_register_width, type);
}

npu_utils::Result<std::uint64_t> mac_elements(const ElementType& type) {
  return feed_width_in_elements(npu_config::global_config().mac_width, type);
}

npu_utils::Result<std::pair<std::int64_t, std::int64_t>> feed_shift_range(const ElementType& type) {
  // The type is checked before the configuration is read.
  switch (type.kind()) {
    case ElementKind::Int8:
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
      return npu_config::global_config().offset_range_8bit();
    case ElementKind::Int4:
      return npu_config::global_config().offset_range_4bit();
    case ElementKind::DoubleInt4: {
      const auto [low, high] = npu_config::global_config().offset_range_4bit();
      // Integer division truncates toward zero, so both ends move inward alike: a range of (-7, 7)
      // would become (-3, 3).
      return std::pair{low / 2, high / 2};
    }
    case ElementKind::Bfloat16:
      return npu_config::global_config().offset_range_16bit();
    default:
      return npu_utils::fail(kNotAFeedType);
  }
}

// Gives the row length after a single operation, so a chain of operations has to feed each result
// into the next call as `length`. Only the padding branch looks at the element type; a slice
// succeeds for any type.
npu_utils::Result<std::uint64_t> feed_operation_length(const FeedBufferOperation& operation,
                                                       std::uint64_t length,
                                                       const ElementType& type) {
  if (const auto* slice = std::get_if<FeedBufferOperation::Slice>(&operation)) {
    // The test keeps the unsigned subtraction below from wrapping. An offset equal to the length
    // passes and leaves a row of 0 elements.
    if (slice->offset > length) {
      return npu_utils::fail("feed buffer: a slice at {} of a row of {}", slice->offset, length);
    }
    return length - slice->offset;
  }
  const std::uint64_t limit = TRY(shift_register_elements(type));
  // The limit applies to the whole row and not just to the padding: with a register of 256
  // elements, a row of 250 padded by 10 gives 256, not 260.
  return std::min(length + std::get<FeedBufferOperation::ZeroPadLeft>(operation).amount, limit);
}

npu_utils::Result<std::uint8_t> feed_added_axes(const Sliding& sliding,
                                                std::span<const std::uint64_t> tilings) {
  if (sliding.frame_sizes.size() >= 256 || tilings.size() >= 256) {
    return npu_utils::fail("feed buffer: {} frame sizes and {} tilings, at most 255 each",
                           sliding.frame_sizes.size(), tilings.size());
  }
  // Each list is bounded by itself, but the sum is still narrowed to 8 bits: 200 frame sizes and
  // 100 tilings give 300, which is returned as 44.
  return static_cast<std::uint8_t>(sliding.frame_sizes.size() + tilings.size());
}

// Returns `width` zero bytes for a type that is not quantized. Otherwise the low byte of the zero
// point comes first: -3 in two bytes is FD FF, the sign carried into the upper byte by the right
// shift.
std::vector<std::byte> zero_point_element(const ElementType& type, std::size_t width) {
  std::vector<std::byte> out(width, std::byte{0});
  if (!type.is_quantized()) return out;
  const std::int32_t zp = type.zero_point();
  if (type.kind() == ElementKind::DoubleInt4) {
    // Both halves of the byte need the zero point, so its low four bits are written twice: -3 has
    // the low bits D and gives DD. This writes the first byte without a test, so `width` must be
    // at least 1.
    out[0] = static_cast<std::byte>((zp & 0xF) | ((zp & 0xF) << 4));
  } else {
    for (std::size_t b = 0; b < width; ++b) out[b] = static_cast<std::byte>(zp >> (8 * b));
  }
  return out;
}

// Prepares the input tensor together with the row sizes. Sizes are computed from the original
// `type`, while `width` and `zero_point` follow the tensor after decoding, so for Int4 the
// register still counts two elements per byte although the tensor stores one.
npu_utils::Result<FeedRows> feed_rows(const BufferShape& input_shape, const ElementType& type,
                                      const npu_ir_common::Buffer& input, std::uint64_t channels) {
  if (input_shape.tail_shape().size() != 1) {
    return npu_utils::fail("feed buffer: a tail of {} axes, one row expected",
                           input_shape.tail_shape().size());
  }
  const auto& config = npu_config::global_config();
  FeedRows rows;
  rows.input = TRY(npu_ir_common::Tensor::create(input_shape, type, input));
  if (type.kind() == ElementKind::Int4)
    rows.input = TRY(npu_ir_common::Tensor::decode_int4(std::move(rows.input)));
  rows.width = rows.input.element_type().size();
  rows.zero_point = zero_point_element(type, rows.width);
  const std::uint64_t w = TRY(shift_register_elements(type));
  const std::uint64_t flit = type.elements_in_bytes(config.fetch_network_width) * channels;
  // A flit of 0 elements, as from 0 channels, is refused before it is used as an alignment.
  if (flit == 0) return npu_utils::fail("feed buffer: a flit of 0 elements");
  const std::uint64_t length = input_shape.last_tail_axis()->size;
  // With flits of 32 elements, a row of 70 aligns up to 96. A register of 256 holds all 96, of
  // which 70 are real; a register of 64 holds 64, all of them real.
  rows.held = std::min(npu_utils::align_up(length, flit), w);
  rows.real = std::min(length, rows.held);
  return rows;
}

// Walks all axes but the innermost like an odometer, computing each row's offset in both layouts
// from the same index. Both must therefore agree on the outer axes, and `row_length` must not be
// 0. For outer axes 2 x 3 with dense rows of 8 in the input and 16 in `rows`, index (1, 2) starts
// at element 40 of the input and at 80 in `rows`, which is row 80 / 16 = 5.
std::vector<BufferRow> buffer_rows(const BufferShape& input, const BufferShape& rows,
                                   std::uint64_t row_length) {
  const npu_utils::nd::Layout from = buffer_element_layout(input);
  const npu_utils::nd::Layout to = buffer_element_layout(rows);
  const std::size_t outer = from.ndim() - 1;
  std::uint64_t count = 1;
  for (std::size_t d = 0; d < outer; ++d) count *= from.shape()[d];
  std::vector<BufferRow> out;
  out.reserve(count);
  std::vector<std::size_t> index(outer, 0);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::int64_t a = 0;
    std::int64_t b = 0;
    for (std::size_t d = 0; d < outer; ++d) {
      a += static_cast<std::int64_t>(index[d]) * from.strides()[d];
      b += static_cast<std::int64_t>(index[d]) * to.strides()[d];
    }
    out.push_back({static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b) / row_length});
    // Advances the last outer axis first; an axis that reaches its size returns to 0 and carries
    // into the one before it.
    for (std::size_t d = outer; d-- > 0;) {
      if (++index[d] < from.shape()[d]) break;
      index[d] = 0;
    }
  }
  return out;
}

// Builds the layout in a fixed order: lengthen the row, slide, step, narrow to the frames, move
// the positions in-slice, split them, then append the tilings. The steps reuse the axis number
// `last`, so their order matters.
npu_utils::Result<ProjectionShape> feed_window_layout(
    const BufferShape& input, std::uint64_t row_length, const Sliding& sliding,
    std::span<const std::uint64_t> splits, std::string_view split_name,
    std::span<const std::uint64_t> tilings, const ElementType& type) {
  // An empty list of frame sizes gives a product of 1, so one window position is kept.
  const std::uint64_t frames =
      std::accumulate(sliding.frame_sizes.begin(), sliding.frame_sizes.end(), std::uint64_t{1},
                      std::multiplies<>());
  std::vector<npu_ir_common::AxisTagSize> tail = input.tail_shape();
  if (tail.empty()) return npu_utils::fail("feed buffer: no tail axis");
  tail.back().size = row_length;
  const BufferShape copy(input.partitioning_shape(), input.in_slice_shape(), std::move(tail),
                         input.tail_shape_alignment());
  const ProjectionShape projection = copy.into_buffer_projection();
  std::vector<AxisTagSizeStride> in_slice = projection.in_slice_shape().axes();
  StridedShape tail_layout = projection.tail_shape();
  const std::size_t last = tail_layout.ndim() - 1;
  if (tail_layout.axes()[last].size < sliding.window_size) {
    return npu_utils::fail("feed buffer: windows of {} in a row of {}", sliding.window_size,
                           tail_layout.axes()[last].size);
  }
  tail_layout.slide_axis(last, sliding.window_size);
  if (sliding.step == 0) return npu_utils::fail(npu_utils::kDivideByZero);
  TRY(tail_layout.step_axis(AxisSelector::index(last), sliding.step));
  // The first `frames` positions, with the narrowing's own refusals.
  TRY(tail_layout.narrow_axis(AxisSelector::index(last), 0, frames));
  auto tail_axes = tail_layout.axes();
  // The tail's front axis becomes the innermost in-slice axis. For a one-axis tail `last` is 0, so
  // this is the very axis that was stepped and narrowed above, and the window stays behind in the
  // tail.
  in_slice.push_back(tail_axes.front());
  tail_axes.erase(tail_axes.begin());
  StridedShape in_slice_layout(std::move(in_slice));
  for (std::size_t k = 0; k < splits.size(); ++k) {
    // Splits are taken from the back of the list. Each successful split adds an axis, so the next
    // position lands on the outer piece just made: 24 positions with splits {2, 3, 4} become 6 x
    // 4, then 2 x 3 x 4.
    const std::uint64_t split = splits[splits.size() - 1 - k];
    if (k >= in_slice_layout.ndim()) break;
    const std::size_t position = in_slice_layout.ndim() - 1 - k;
    // An axis already of the wanted size ends the whole loop, as the leftover 2 does in that
    // example.
    if (in_slice_layout.axes()[position].size == split) break;
    if (split == 0 || !in_slice_layout.split_axis(position, split)) {
      return npu_utils::fail("feed buffer: {} {} does not split an axis of {}", split_name, split,
                             in_slice_layout.axes()[position].size);
    }
  }
  for (const auto tiling : tilings) {
    in_slice_layout.axes_mut().push_back(AxisTagSizeStride::untagged(tiling));
  }
  return ProjectionShape(projection.partitioning_shape(), std::move(in_slice_layout),
                         StridedShape(std::move(tail_axes)), TRY(mac_elements(type)));
}

}  // namespace npu_ir::tu_ops
