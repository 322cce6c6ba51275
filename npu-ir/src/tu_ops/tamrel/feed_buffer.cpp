// The first generation's feed buffer: each fetched row, aligned to the fetch
// network's width and clipped to the shift register, presented to the
// dot-product engine once per operation (shifted right by a left padding,
// left by a slice), cut into sliding windows and tiled.
#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <utility>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/contraction/buffer_relayout.h"
#include "npu-ir/src/tu_ops/contraction/feed_window.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-utils/src/align.h"

namespace npu_ir::tu_ops::tamrel {

namespace {

namespace nd = npu_utils::nd;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ProjectionShape;
using npu_ir_common::StridedShape;
using npu_ir_common::Tensor;
using npu_utils::Result;
using Op = FeedBufferOperation;

std::uint64_t frame_count(const Sliding& s) {
  return std::accumulate(s.frame_sizes.begin(), s.frame_sizes.end(), std::uint64_t{1},
                         std::multiplies<>());
}

Result<void> check_record(const FeedBuffer& f) {
  if (f.operations.empty()) return npu_utils::fail("feed buffer: no operations");
  TRY(feed_width_in_elements(1, f.element_type));
  if (f.sliding.frame_sizes.size() > 255 || f.tilings.size() > 255) {
    return npu_utils::fail("feed buffer: {} frame sizes and {} tilings, at most 255 each",
                           f.sliding.frame_sizes.size(), f.tilings.size());
  }
  if (f.input_shape.tail_shape().empty()) return npu_utils::fail("feed buffer: no tail axis");
  if (f.input_shape.tail_shape_alignment() == 0) {
    return npu_utils::fail("feed buffer: the input's tail alignment is 0");
  }
  const std::uint64_t frames = frame_count(f.sliding);
  if (frames == 0 || f.sliding.step == 0 || f.sliding.window_size == 0) {
    return npu_utils::fail("feed buffer: windows of {} over {} frames at step {}",
                           f.sliding.window_size, frames, f.sliding.step);
  }
  return {};
}

// The row length the windows need: the operated row, or the span of all
// windows when that is longer.
Result<std::uint64_t> needed_length(const FeedBuffer& f) {
  const std::uint64_t frames = frame_count(f.sliding);
  const std::uint64_t span = f.sliding.window_size + (frames - 1) * f.sliding.step;
  return std::max(TRY(f.operated_length()), span);
}

}  // namespace

Result<std::uint64_t> FeedBuffer::operated_length() const {
  if (operations.empty()) return npu_utils::fail("feed buffer: no operations");
  if (input_shape.tail_shape().empty()) return npu_utils::fail("feed buffer: no tail axis");
  const std::uint64_t l = input_shape.aligned_tail_volume();
  // The first operation alone sets the length on this generation.
  if (const auto* slice = std::get_if<Op::Slice>(&operations.front())) {
    if (slice->offset > l) {
      return npu_utils::fail("feed buffer: a slice at {} of a row of {}", slice->offset, l);
    }
    return l - slice->offset;
  }
  const std::uint64_t limit = TRY(shift_register_elements(element_type));
  return std::min(l + std::get<Op::ZeroPadLeft>(operations.front()).amount, limit);
}

Result<ProjectionShape> FeedBuffer::output_shape() const {
  TRY(check_record(*this));
  // The window positions are carved into the frame axes.
  return feed_window_layout(input_shape, TRY(needed_length(*this)), sliding, sliding.frame_sizes,
                            "frame size", tilings, element_type);
}

Result<Tensor> FeedBuffer::execute(const Buffer& input) const {
  return guard_stops([&]() -> Result<Tensor> {
    TRY(check_record(*this));
    // Each row as the shift register holds it: flit-aligned with zero
    // points and clipped to the register.
    const ProjectionShape layout = TRY(output_shape());
    const BufferShape out_shape = layout.to_buffer_shape();
    const FeedRows fed = TRY(feed_rows(input_shape, element_type, input, 1));
    const Tensor& in = fed.input;
    const std::size_t width = fed.width;
    const std::vector<std::byte>& zp = fed.zero_point;
    const std::uint64_t clipped = fed.held;
    const std::uint64_t alignment = input_shape.tail_shape_alignment();
    const std::uint64_t r = npu_utils::align_up(TRY(needed_length(*this)), alignment);

    // Rows in the numbering of the output's view: the input's partitioning
    // and in-slice positions with rows of r elements.
    std::vector<npu_ir_common::AxisTagSize> tail = input_shape.tail_shape();
    tail.back().size = r;
    const BufferShape copy(input_shape.partitioning_shape(), input_shape.in_slice_shape(),
                           std::move(tail), alignment);
    const std::uint64_t rows = TRY(buffer_bytes(copy, 1)) / r;
    std::vector<std::byte> held(rows * clipped * width);
    for (std::uint64_t e = 0; e < rows * clipped; ++e) {
      std::memcpy(held.data() + e * width, zp.data(), width);
    }
    const auto src = in.buffer().as_slice();
    for (const BufferRow& row : buffer_rows(input_shape, copy, r)) {
      std::memcpy(held.data() + row.index * clipped * width, src.data() + row.source * width,
                  fed.real * width);
    }

    // The copies: along the operations axis (the last in-slice axis of the
    // input), entry i shows the windows shifted by operation i.
    const StridedShape view = layout.to_strided_shape();
    const std::vector<AxisTagSizeStride>& axes = view.axes();
    const std::size_t extra = sliding.frame_sizes.size() + tilings.size() + 2;
    if (axes.size() < extra) {
      return npu_utils::fail("feed buffer: no operations axis among {} axes", axes.size());
    }
    const std::size_t m = axes.size() - extra;
    if (axes[m].size < operations.size()) {
      return npu_utils::fail("feed buffer: {} operations along an axis of {}", operations.size(),
                             axes[m].size);
    }
    std::vector<std::int64_t> shifts;
    for (const auto& op : operations) {
      if (const auto* slice = std::get_if<Op::Slice>(&op)) {
        shifts.push_back(static_cast<std::int64_t>(slice->offset));
      } else {
        shifts.push_back(-static_cast<std::int64_t>(std::get<Op::ZeroPadLeft>(op).amount));
      }
    }
    auto output = TRY(Buffer::alloc(TRY(buffer_bytes(out_shape, width))));
    const nd::Layout dst = buffer_element_layout(out_shape);
    auto out_bytes = output.as_mut_slice();
    std::vector<std::size_t> index(axes.size(), 0);
    const std::uint64_t total = out_shape.volume();
    const auto rr = static_cast<std::int64_t>(r);
    const auto cc = static_cast<std::int64_t>(clipped);
    for (std::uint64_t e = 0; e < total; ++e) {
      std::int64_t o = view.offset();
      std::int64_t d = 0;
      for (std::size_t a = 0; a < axes.size(); ++a) {
        o += static_cast<std::int64_t>(index[a]) * axes[a].stride;
        d += static_cast<std::int64_t>(index[a]) * dst.strides()[a];
      }
      if (index[m] < shifts.size()) {
        const std::int64_t row = o / rr;
        const std::int64_t col = o % rr + shifts[index[m]];
        const std::byte* from = zp.data();
        if (o >= 0 && static_cast<std::uint64_t>(row) < rows && col >= 0 && col < cc) {
          from = held.data() + static_cast<std::uint64_t>(row * cc + col) * width;
        }
        std::memcpy(out_bytes.data() + static_cast<std::uint64_t>(d) * width, from, width);
      }
      for (std::size_t a = axes.size(); a-- > 0;) {
        if (++index[a] < axes[a].size) break;
        index[a] = 0;
      }
    }
    Tensor t = TRY(Tensor::create(out_shape, in.element_type(), std::move(output)));
    if (element_type.kind() == ElementKind::Int4) t = TRY(Tensor::encode_int4(std::move(t)));
    return t;
  });
}

}  // namespace npu_ir::tu_ops::tamrel
