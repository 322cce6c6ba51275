// The second generation's feed buffer: every input row, clipped to the
// shift register and padded with its zero point in front (the lowest shift)
// and behind, presented to the dot-product engine shifted by each
// operation, cut into sliding windows, tiled and broadcast.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/contraction/buffer_relayout.h"
#include "npu-ir/src/tu_ops/contraction/feed_window.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-utils/src/align.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

namespace nd = npu_utils::nd;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ProjectionShape;
using npu_ir_common::StridedShape;
using npu_ir_common::Tensor;

// Elements in front of the row: the magnitude of the lowest shift.
npu_utils::Result<std::uint64_t> front_padding(const ElementType& type) {
  if (!npu_config::is_corvanta(npu_config::global_config().architecture_kind())) return 0;
  const auto [lowest, highest] = TRY(feed_shift_range(type));
  return static_cast<std::uint64_t>(-lowest);
}

std::uint64_t product(const std::vector<std::uint64_t>& v) {
  return std::accumulate(v.begin(), v.end(), std::uint64_t{1}, std::multiplies<>());
}

npu_utils::Result<void> check_record(const FeedBuffer& f) {
  if (f.operations.empty()) return npu_utils::fail("feed buffer: no operations");
  TRY(feed_width_in_elements(1, f.element_type));
  TRY(f.extra_axis_count());
  if (f.input_shape.tail_shape().empty()) return npu_utils::fail("feed buffer: no tail axis");
  return {};
}

}  // namespace

npu_utils::Result<std::uint64_t> FeedBuffer::last_axis_length() const {
  if (operations.empty()) return npu_utils::fail("feed buffer: no operations");
  if (input_shape.tail_shape().empty()) return npu_utils::fail("feed buffer: no tail axis");
  const std::uint64_t l = input_shape.aligned_tail_volume();
  if (npu_config::is_tamrel_like(npu_config::global_config().architecture_kind())) {
    return feed_operation_length(operations.front(), l, element_type);
  }
  std::uint64_t longest = 0;
  for (const auto& op : operations) {
    longest = std::max(longest, TRY(feed_operation_length(op, l, element_type)));
  }
  return longest;
}

npu_utils::Result<std::uint8_t> FeedBuffer::extra_axis_count() const {
  return feed_added_axes(sliding, tilings);
}

npu_utils::Result<ProjectionShape> FeedBuffer::output_layout() const {
  TRY(check_record(*this));
  if (input_shape.tail_shape_alignment() == 0) {
    return npu_utils::fail("feed buffer: the input's tail alignment is 0");
  }
  const std::uint64_t frames = product(sliding.frame_sizes);
  if (frames == 0 || sliding.step == 0 || sliding.window_size == 0) {
    return npu_utils::fail("feed buffer: windows of {} over {} frames at step {}",
                           sliding.window_size, frames, sliding.step);
  }
  const std::uint64_t needed = sliding.window_size + (frames - 1) * sliding.step;
  return feed_window_layout(input_shape, std::max(needed, TRY(last_axis_length())), sliding,
                            tilings, "tiling", tilings, element_type);
}

npu_utils::Result<BufferShape> FeedBuffer::output_shape() const {
  return TRY(output_layout()).to_buffer_shape();
}

npu_utils::Result<Tensor> FeedBuffer::execute(const Buffer& input) const {
  return guard_stops([&]() -> npu_utils::Result<Tensor> {
    TRY(check_record(*this));
    if (element_type.kind() == ElementKind::Bool) return npu_utils::fail("not implemented");
    // The padded row: P zero points, the row (flit-aligned with zeros and
    // clipped to the shift register), zero points to N.
    const ProjectionShape layout = TRY(output_layout());
    const BufferShape out_shape = layout.to_buffer_shape();
    const FeedRows fed = TRY(feed_rows(input_shape, element_type, input, num_channels));
    const Tensor& in = fed.input;
    const std::size_t width = fed.width;
    const std::vector<std::byte>& zp = fed.zero_point;
    const std::uint64_t clipped = fed.held;
    const std::uint64_t real = fed.real;
    const std::uint64_t frames = product(sliding.frame_sizes);
    const std::uint64_t span = sliding.window_size + (frames - 1) * sliding.step;
    const std::uint64_t s = std::max(span, TRY(last_axis_length()));
    std::uint64_t widest_slice = 0;
    for (const auto& op : operations) {
      if (const auto* slice = std::get_if<FeedBufferOperation::Slice>(&op)) {
        widest_slice = std::max(widest_slice, slice->offset);
      }
    }
    // A transposed row arrives in blocks of g x h elements, h = M / g / 2
    // (M the MAC width in elements), each stored column by column.
    std::uint64_t group = 0;
    std::uint64_t block = 0;
    if (input_transpose) {
      group =
          element_type.kind() == ElementKind::Int8 || element_type.kind() == ElementKind::Bfloat16
              ? 2
              : 4;
      block = TRY(mac_elements(element_type)) / group / 2;
      if (block == 0 || clipped % block != 0 || (clipped / block) % group != 0) {
        return npu_utils::fail(
            "feed buffer: a transposed row of {} elements does not split into {} x {} blocks",
            clipped, group, block);
      }
    }
    const std::uint64_t p = TRY(front_padding(element_type));
    const std::uint64_t alignment = input_shape.tail_shape_alignment();
    const std::uint64_t n = npu_utils::align_up(
        p + clipped + (s > clipped ? s - clipped : 0) + widest_slice, alignment);
    const std::uint64_t r = npu_utils::align_up(s, alignment);

    // Rows in the output layout's own numbering: the input's partitioning
    // and in-slice positions with rows of r elements.
    BufferShape copy = input_shape;
    std::vector<npu_ir_common::AxisTagSize> tail = copy.tail_shape();
    tail.back().size = s;
    copy =
        BufferShape(copy.partitioning_shape(), copy.in_slice_shape(), std::move(tail), alignment);
    const std::uint64_t rows = TRY(buffer_bytes(copy, 1)) / r;
    std::vector<std::byte> padded(rows * n * width, std::byte{0});
    const auto src = in.buffer().as_slice();
    for (const BufferRow& source_row : buffer_rows(input_shape, copy, r)) {
      std::byte* row = padded.data() + source_row.index * n * width;
      for (std::uint64_t c = 0; c < p; ++c) std::memcpy(row + c * width, zp.data(), width);
      std::memcpy(row + p * width, src.data() + source_row.source * width, real * width);
      if (input_transpose) {
        // Element (r, b, h) of the row viewed as [rows / g, g, h] moves to
        // (r, h, b).
        std::vector<std::byte> moved(clipped * width);
        const std::byte* from = row + p * width;
        for (std::uint64_t e = 0; e < clipped; ++e) {
          const std::uint64_t r = e / (group * block);
          const std::uint64_t b = e / block % group;
          const std::uint64_t hh = e % block;
          std::memcpy(moved.data() + ((r * block + hh) * group + b) * width, from + e * width,
                      width);
        }
        std::memcpy(row + p * width, moved.data(), moved.size());
      }
      for (std::uint64_t c = p + clipped; c < n; ++c)
        std::memcpy(row + c * width, zp.data(), width);
    }

    // The fill: output element (.., k on the shift axis, .., window w) reads
    // the padded row its layout offset names, shifted by operation k.
    const std::vector<AxisTagSizeStride> axes = layout.axes();
    const std::size_t first_list = layout.partitioning_shape().ndim();
    std::size_t m = 0;
    if (const auto* dim = std::get_if<1>(&initial_shift_dim)) {
      m = dim->initial_shift_dim + first_list;
    } else {
      const std::size_t extra = sliding.frame_sizes.size() + tilings.size() + 2;
      if (axes.size() < extra)
        return npu_utils::fail("feed buffer: no shift axis among {} axes", axes.size());
      m = axes.size() - extra;
    }
    if (m >= axes.size() || axes[m].size > operations.size()) {
      return npu_utils::fail("feed buffer: shift axis {} of {} axes for {} operations", m,
                             axes.size(), operations.size());
    }
    std::vector<std::int64_t> starts;
    for (const auto& op : operations) {
      if (const auto* slice = std::get_if<FeedBufferOperation::Slice>(&op)) {
        starts.push_back(static_cast<std::int64_t>(p + slice->offset));
      } else {
        const std::uint64_t amount = std::get<FeedBufferOperation::ZeroPadLeft>(op).amount;
        if (amount > p)
          return npu_utils::fail("feed buffer: a left padding of {} beyond {}", amount, p);
        starts.push_back(static_cast<std::int64_t>(p - amount));
      }
    }
    auto output = TRY(Buffer::alloc(TRY(buffer_bytes(out_shape, width))));
    const nd::Layout dst = buffer_element_layout(out_shape);
    auto out_bytes = output.as_mut_slice();
    const auto rr = static_cast<std::int64_t>(r);
    const auto nn = static_cast<std::int64_t>(n);
    const auto row_count = static_cast<std::int64_t>(rows);
    // Element j of a run along the innermost axis reads source offset
    // o0 + j x step into destination d0 + j x dst_step; with both steps 1
    // (the window along the padded row) it moves in pieces that stay in one
    // row of r elements, each clipped to the padded row's n.
    if (axes.empty()) return npu_utils::fail("feed buffer: an output without axes");
    const std::size_t inner = axes.size() - 1;
    const std::int64_t step = axes[inner].stride;
    const std::int64_t dst_step = dst.strides()[inner];
    const std::int64_t run = static_cast<std::int64_t>(axes[inner].size);
    auto copy_run = [&](std::int64_t o0, std::int64_t d0, std::int64_t start) {
      if (step == 1 && dst_step == 1 && m != inner) {
        for (std::int64_t j = o0 < 0 ? -o0 : 0; j < run;) {
          const std::int64_t o = o0 + j;
          const std::int64_t row = o / rr;
          if (row >= row_count) return;
          const std::int64_t piece = std::min(run - j, rr - o % rr);
          const std::int64_t col = o % rr + start;
          const std::int64_t count = std::clamp<std::int64_t>(nn - col, 0, piece);
          std::memcpy(out_bytes.data() + static_cast<std::uint64_t>(d0 + j) * width,
                      padded.data() + static_cast<std::uint64_t>(row * nn + col) * width,
                      static_cast<std::uint64_t>(count) * width);
          j += piece;
        }
        return;
      }
      for (std::int64_t j = 0; j < run; ++j) {
        const std::int64_t o = o0 + j * step;
        const std::int64_t row = o / rr;
        const std::int64_t col =
            o % rr + (m == inner ? starts[static_cast<std::size_t>(j)] : start);
        if (o >= 0 && row < row_count && col < nn) {
          std::memcpy(out_bytes.data() + static_cast<std::uint64_t>(d0 + j * dst_step) * width,
                      padded.data() + static_cast<std::uint64_t>(row * nn + col) * width, width);
        }
      }
    };
    std::vector<std::size_t> index(inner, 0);
    std::uint64_t outer_count = 1;
    for (std::size_t a = 0; a < inner; ++a) outer_count *= axes[a].size;
    if (run == 0) outer_count = 0;
    for (std::uint64_t e = 0; e < outer_count; ++e) {
      std::int64_t o = 0;
      std::int64_t d = 0;
      for (std::size_t a = 0; a < inner; ++a) {
        o += static_cast<std::int64_t>(index[a]) * axes[a].stride;
        d += static_cast<std::int64_t>(index[a]) * dst.strides()[a];
      }
      copy_run(o, d, starts[m < inner ? index[m] : 0]);
      for (std::size_t a = inner; a-- > 0;) {
        if (++index[a] < axes[a].size) break;
        index[a] = 0;
      }
    }
    Tensor t = TRY(Tensor::create(out_shape, in.element_type(), std::move(output)));
    if (element_type.kind() == ElementKind::Int4) t = TRY(Tensor::encode_int4(std::move(t)));
    return t;
  });
}

}  // namespace npu_ir::tu_ops::corvanta
