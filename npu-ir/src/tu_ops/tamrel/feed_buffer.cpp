// The first generation's feed buffer: each fetched row, aligned to the fetch
// network's width and clipped to the shift register, presented to the
// dot-product engine along the operations axis (shifted right by a left
// padding, left by a slice, the operations taken in turn), cut into sliding
// windows and tiled.
#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/shape/strided_offsets.h"
#include "npu-ir/src/tu_ops/contraction/buffer_relayout.h"
#include "npu-ir/src/tu_ops/contraction/feed_window.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-utils/src/align.h"
#include "npu-utils/src/checked.h"

namespace npu_ir::tu_ops::tamrel {

namespace {

namespace nd = npu_utils::nd;
using npu_ir_common::AxisSelector;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ProjectionShape;
using npu_ir_common::StridedShape;
using npu_ir_common::Tensor;
using npu_utils::Result;
using Op = FeedBufferOperation;

constexpr const char* kNoFirstOperation = "index out of bounds: the len is 0 but the index is 0";

std::uint64_t frame_count(const Sliding& s) {
  return std::accumulate(s.frame_sizes.begin(), s.frame_sizes.end(), std::uint64_t{1},
                         std::multiplies<>());
}

// What the layout steps need that they do not check themselves.
Result<void> check_record(const FeedBuffer& f) {
  if (f.input_shape.tail_shape_alignment() == 0) {
    return npu_utils::fail("feed buffer: the input's tail alignment is 0");
  }
  if (f.sliding.window_size == 0) return npu_utils::fail("feed buffer: windows of 0 elements");
  return {};
}

// The row length the windows need: the operated row, or the span of all
// windows when that is longer (the span wraps as unsigned arithmetic does).
Result<std::uint64_t> needed_length(const FeedBuffer& f) {
  const std::uint64_t span = (frame_count(f.sliding) - 1) * f.sliding.step + f.sliding.window_size;
  return std::max(TRY(f.operated_length()), span);
}

// Runs `body` with the host type that moves elements of `width` bytes.
template <typename F>
Result<Tensor> with_moved_type(std::size_t width, F&& body) {
  switch (width) {
    case 1:
      return body(std::type_identity<std::uint8_t>{});
    case 2:
      return body(std::type_identity<std::int16_t>{});
    case 4:
      return body(std::type_identity<std::int32_t>{});
    case 8:
      return body(std::type_identity<std::int64_t>{});
    default:
      return npu_utils::fail("feed buffer: elements of {} bytes", width);
  }
}

}  // namespace

Result<std::uint64_t> FeedBuffer::operated_length() const {
  if (input_shape.tail_shape().empty()) return npu_utils::fail("feed buffer: no tail axis");
  if (operations.empty()) return npu_utils::fail(kNoFirstOperation);
  // The first operation alone sets the length on this generation.
  return feed_operation_length(operations.front(), input_shape.aligned_tail_volume(), element_type);
}

Result<std::uint8_t> FeedBuffer::added_axis_count() const {
  return feed_added_axes(sliding, tilings);
}

Result<ProjectionShape> FeedBuffer::output_shape() const {
  const std::uint64_t row = TRY(needed_length(*this));
  TRY(check_record(*this));
  // The window positions are carved into the frame axes.
  return feed_window_layout(input_shape, row, sliding, sliding.frame_sizes, "frame size", tilings,
                            element_type);
}

Result<BufferShape> FeedBuffer::output_buffer_shape() const {
  return TRY(output_shape()).to_buffer_shape();
}

template <typename T>
Result<void> FeedBuffer::fill_output(std::size_t k, std::uint64_t n,
                                     const StridedShape& input_layout, std::int64_t base,
                                     std::uint64_t length, const Buffer& input,
                                     nd::ViewMut<T> output) const {
  if (operations.empty()) return npu_utils::fail(kNoFirstOperation);
  if (k >= input_layout.ndim() || k >= output.ndim() || input_layout.ndim() == 0) {
    return npu_utils::fail("feed buffer: no row axis {} in an input of {} and an output of {} axes",
                           k, input_layout.ndim(), output.ndim());
  }
  if (output.shape()[k] != n) {
    return npu_utils::fail("feed buffer: {} rows paired with {} output rows", n, output.shape()[k]);
  }
  const std::span<const T> data = input.as_typed_slice<T>();
  const std::size_t last = input_layout.ndim() - 1;
  // Row i takes operation i modulo the list length.
  for (std::uint64_t i = 0; i < n; ++i) {
    const Op& op = operations[i % operations.size()];
    StridedShape rows = input_layout;
    TRY(rows.narrow_axis(AxisSelector::index(k), i, i + 1));
    // Signed positions along the row, computed in wrapping arithmetic; a
    // negative begin is refused by the narrowing.
    const auto from = static_cast<std::uint64_t>(base);
    const std::uint64_t begin = std::holds_alternative<Op::Slice>(op)
                                    ? from + std::get<Op::Slice>(op).offset
                                    : from - std::get<Op::ZeroPadLeft>(op).amount;
    TRY(rows.narrow_axis(AxisSelector::index(last), begin, begin + length));
    npu_ir_common::StridedOffsets offsets = npu_ir_common::strided_offsets_iter(rows);
    const nd::ViewMut<T> row = output.index_axis(k, static_cast<std::size_t>(i));
    if (offsets.remaining() != row.len()) {
      return npu_utils::fail("feed buffer: row {} reads {} elements for {}", i, offsets.remaining(),
                             row.len());
    }
    // An offset outside the input leaves its output element as it was.
    for (T& element : row) {
      const std::int64_t at = *offsets.next();
      if (at >= 0 && static_cast<std::uint64_t>(at) < data.size()) {
        element = data[static_cast<std::size_t>(at)];
      }
    }
  }
  return {};
}

Result<Tensor> FeedBuffer::execute(const Buffer& input) const {
  return guard_stops([&]() -> Result<Tensor> {
    const ProjectionShape layout = TRY(output_shape());
    const BufferShape out_shape = layout.to_buffer_shape();
    TRY(added_axis_count());
    // Each row as the shift register holds it: flit-aligned with zero
    // points and clipped to the register.
    const FeedRows fed = TRY(feed_rows(input_shape, element_type, input, 1));
    const std::size_t width = fed.width;
    const std::vector<std::byte>& zp = fed.zero_point;
    const std::uint64_t alignment = input_shape.tail_shape_alignment();
    const std::uint64_t r = npu_utils::align_up(TRY(needed_length(*this)), alignment);

    // The padded rows: `front` zero points before each held row (the
    // largest left padding) and zero points behind it to a pitch `w` that
    // every shifted window fits in.
    std::uint64_t front = 0;
    std::uint64_t back = 0;
    for (const Op& op : operations) {
      if (const auto* slice = std::get_if<Op::Slice>(&op))
        back = std::max(back, slice->offset);
      else
        front = std::max(front, std::get<Op::ZeroPadLeft>(op).amount);
    }
    const std::uint64_t w = npu_utils::checked_add(npu_utils::checked_add(front, r), back);
    std::vector<npu_ir_common::AxisTagSize> tail = input_shape.tail_shape();
    tail.back().size = r;
    const BufferShape copy(input_shape.partitioning_shape(), input_shape.in_slice_shape(),
                           std::move(tail), alignment);
    const std::uint64_t rows = TRY(buffer_bytes(copy, 1)) / r;
    const std::uint64_t count = npu_utils::checked_mul(rows, w);
    Buffer padded =
        TRY(Buffer::alloc_for_overwrite(npu_utils::checked_mul<std::uint64_t>(count, width)));
    const std::span<std::byte> bytes = padded.as_mut_slice();
    for (std::uint64_t e = 0; e < count; ++e)
      std::memcpy(bytes.data() + e * width, zp.data(), width);
    const auto src = fed.input.buffer().as_slice();
    for (const BufferRow& row : buffer_rows(input_shape, copy, r)) {
      std::memcpy(bytes.data() + (row.index * w + front) * width, src.data() + row.source * width,
                  fed.real * width);
    }

    // The operations axis is the input's last in-slice axis, which the
    // output keeps in place before the frame and tiling axes.
    if (input_shape.in_slice_shape().empty()) {
      return npu_utils::fail("feed buffer: no in-slice axis to take the operations");
    }
    const std::size_t kept =
        input_shape.partitioning_shape().size() + input_shape.in_slice_shape().size();
    const std::size_t k = kept - 1;

    // The output's layout over the padded rows: the input's own axes step
    // by rows of w instead of r, and the window axis spans the padded row
    // so that each operation narrows it to its own start.
    StridedShape over_rows = layout.to_strided_shape();
    const auto ri = static_cast<std::int64_t>(r);
    const auto wi = static_cast<std::int64_t>(w);
    for (std::size_t a = 0; a < kept; ++a) {
      auto& axis = over_rows.axes_mut()[a];
      axis.stride = axis.stride / ri * wi;
    }
    const std::uint64_t n = over_rows.axes()[k].size;
    const std::uint64_t length = over_rows.axes().back().size;
    over_rows.axes_mut().back().size = w;

    Buffer output = TRY(Buffer::alloc(TRY(buffer_bytes(out_shape, width))));
    return with_moved_type(width, [&]<typename T>(std::type_identity<T>) -> Result<Tensor> {
      auto view = TRY(nd::ViewMut<T>::from_layout(output.as_typed_mut_slice<T>(),
                                                  buffer_element_layout(out_shape)));
      TRY(fill_output<T>(k, n, over_rows, static_cast<std::int64_t>(front), length, padded, view));
      Tensor t = TRY(Tensor::create(out_shape, fed.input.element_type(), std::move(output)));
      if (element_type.kind() == ElementKind::Int4) t = TRY(Tensor::encode_int4(std::move(t)));
      return t;
    });
  });
}

template Result<void> FeedBuffer::fill_output<std::uint8_t>(std::size_t, std::uint64_t,
                                                            const StridedShape&, std::int64_t,
                                                            std::uint64_t, const Buffer&,
                                                            nd::ViewMut<std::uint8_t>) const;
template Result<void> FeedBuffer::fill_output<std::int16_t>(std::size_t, std::uint64_t,
                                                            const StridedShape&, std::int64_t,
                                                            std::uint64_t, const Buffer&,
                                                            nd::ViewMut<std::int16_t>) const;
template Result<void> FeedBuffer::fill_output<std::int32_t>(std::size_t, std::uint64_t,
                                                            const StridedShape&, std::int64_t,
                                                            std::uint64_t, const Buffer&,
                                                            nd::ViewMut<std::int32_t>) const;
template Result<void> FeedBuffer::fill_output<std::int64_t>(std::size_t, std::uint64_t,
                                                            const StridedShape&, std::int64_t,
                                                            std::uint64_t, const Buffer&,
                                                            nd::ViewMut<std::int64_t>) const;

}  // namespace npu_ir::tu_ops::tamrel
