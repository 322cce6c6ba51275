// The first generation's tensor-register-file sequencer: every slice of the
// register file read in the order of the sequencer's projection, one MAC
// row's part of the register file after another, into 8-bit rows of one
// MAC width.
#include <limits>
#include <utility>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/contraction/buffer_relayout.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-utils/src/align.h"

namespace npu_ir::tu_ops::tamrel {

namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::Buffer;
using npu_ir_common::StridedShape;
using npu_utils::Result;

}  // namespace

// Multiplies axis sizes from the innermost outwards until the product equals the MAC width, then
// returns how many leading axes remain outside that tail. With a MAC width of 32, sizes {4, 8, 4}
// give 4, then 32 after two axes, so the result is 1. Sizes {4, 3, 16} go from 16 to 48 and fail.
Result<std::uint64_t> TensorRegisterFileSequencer::tail_split() const {
  const auto& axes = sequencer.projection.axes();
  const std::uint64_t m = npu_config::global_config().mac_width;
  const std::size_t n = axes.size();
  std::uint64_t p = 1;
  for (std::size_t t = 0;; ++t) {
    // Tested before the running-out check, so a projection whose whole product is the MAC width
    // passes with a split of 0. The first match wins: axes of size 1 further out stay in the
    // slice.
    if (p == m) return n - t;
    // Sizes only grow the product (a size 0 ends it at 0).
    if (t == n || p > m || p == 0) return npu_utils::fail("invalid output tail shape");
    p *= axes[n - 1 - t].size;
  }
}

// Axes before the split stay in the slice and the rest form the tail. The MAC-row axis goes last
// in the slice, directly outside the tail, which is the place where execute inserts its
// counterpart in the source walk.
Result<BufferShape> TensorRegisterFileSequencer::output_shape() const {
  const std::uint64_t k = TRY(tail_split());
  const auto& axes = sequencer.projection.axes();
  std::vector<AxisTagSize> in_slice;
  std::vector<AxisTagSize> tail;
  for (std::size_t i = 0; i < axes.size(); ++i) {
    (i < k ? in_slice : tail).push_back(axes[i].to_tag_size());
  }
  if (mac_rows > 1) in_slice.push_back(AxisTagSize{AxisTag::label("mac_rows"), mac_rows});
  BufferShape out(sequencer.source_shape.partitioning_shape(), std::move(in_slice), std::move(tail),
                  npu_config::global_config().mac_width);
  if (auto checked = out.check_partitioning_volume(); !checked) {
    return std::unexpected(
        npu_utils::Error(npu_ir_common::to_string(out), std::move(checked.error())));
  }
  return out;
}

Result<npu_ir_common::Tensor> TensorRegisterFileSequencer::execute(
    const Buffer& register_file) const {
  return guard_stops([&]() -> Result<npu_ir_common::Tensor> {
    const auto& config = npu_config::global_config();
    BufferShape shape = TRY(output_shape());
    // Must come before the division below. output_shape does not catch it, since it adds a MAC-row
    // axis just for counts above 1.
    if (mac_rows == 0) return npu_utils::fail("tensor-register-file sequencer: mac_rows is 0");
    const ElementType& e = sequencer.element_type;
    const std::uint64_t row_bytes = config.register_file_size / mac_rows;
    if (e.bit_width() == 0 || (row_bytes * 8) % e.bit_width() != 0) {
      return npu_utils::fail("tensor-register-file sequencer: rows of {} bytes hold no whole {}",
                             row_bytes, e.name());
    }
    const std::uint64_t row_stride = e.elements_in_bytes(row_bytes);
    // Strides are signed, so a larger value would turn negative in the cast further down.
    if (row_stride > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return npu_utils::fail("out of range integral type conversion attempted");
    }
    // The copy gets the MAC-row axis at index k, between slice and tail axes. Source and output
    // then advance in the same order; at another index, bytes would land in the wrong rows.
    StridedShape source = sequencer.projection.strided;
    const std::uint64_t k = TRY(tail_split());
    source.axes_mut().insert(
        source.axes_mut().begin() + static_cast<std::ptrdiff_t>(k),
        AxisTagSizeStride{AxisTag::none(), mac_rows, static_cast<std::int64_t>(row_stride)});

    const std::uint64_t out_bytes = TRY(buffer_bytes(shape, 1));
    const std::uint64_t slices = config.num_slices;
    auto unsplit = [&] {
      return npu_utils::fail(
          "tensor-register-file sequencer: a register file of {} bytes and an output of {} do not "
          "split into {} slices",
          register_file.len(), out_bytes, slices);
    };
    if (slices == 0) return unsplit();
    const auto [in_whole, in_part] = npu_utils::div_exact(register_file.len(), slices);
    const auto [out_whole, out_part] = npu_utils::div_exact(out_bytes, slices);
    // A length of 0 divides evenly, so an empty register file needs its own test. As an example,
    // 8192 bytes over 8 slices give an in_part of 1024.
    if (!in_whole || !out_whole || register_file.len() == 0) return unsplit();
    const StridedShape dst = shape.slice_strided_shape();
    // Checked against one slice's share before the slice axis is added: a walk that overran its
    // share could still lie inside the whole register file and read a neighbouring slice.
    if (auto fits = nd_layout(source).check_fits(in_part); !fits) {
      return npu_utils::fail("tensor-register-file sequencer: the walk leaves a slice of {} bytes",
                             in_part);
    }
    // The same walk in every slice: one outer axis over the slices.
    auto with_slices = [&](StridedShape s, std::uint64_t part) {
      // Both walks get the same outermost count, but each steps by its own share of its own
      // buffer.
      s.axes_mut().insert(s.axes_mut().begin(), AxisTagSizeStride{AxisTag::none(), slices,
                                                                  static_cast<std::int64_t>(part)});
      return nd_layout(s);
    };
    auto out = TRY(Buffer::alloc(out_bytes));
    // Bytes move one at a time and unconverted; the result is labelled int8 whatever the
    // sequencer's element type is.
    TRY(copy_walk(WalkCopy{.width = 1}, out.as_mut_slice(), with_slices(dst, out_part),
                  register_file.as_slice(), with_slices(source, in_part)));
    return npu_ir_common::Tensor::create(std::move(shape), *ElementType::int8_from_scale(0, 1.0),
                                         std::move(out));
  });
}

}  // namespace npu_ir::tu_ops::tamrel
