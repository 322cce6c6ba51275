// The second generation's tensor-register-file sequencer: every slice of the
// register file read in the order of the sequencer's walk, one MAC row
// after another, into a dense layout whose tail is one MAC row; 4-bit
// values may be delivered widened to bytes.
#include <utility>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/contraction/buffer_relayout.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-utils/src/align.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

namespace nd = npu_utils::nd;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::StridedShape;

// The default case turns away a newly added kind until it is listed here. mac_row_elements and
// output_element_type both have catch-all defaults, so a new kind must be checked against them as
// well.
bool supported(ElementKind k) {
  switch (k) {
    case ElementKind::Int8:
    case ElementKind::Int4:
    case ElementKind::DoubleInt4:
    case ElementKind::Bfloat16:
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
      return true;
    default:
      return false;
  }
}

// output_shape() runs this first, and execute() reaches it through output_shape().
// source_layout(), tail_start_index() and output_element_type() do not run it, so a direct caller
// of those gets no such check.
npu_utils::Result<void> check_input(const TensorRegisterFileSequencer& s) {
  if (!supported(s.sequencer.element_type.kind())) {
    return npu_utils::fail("tensor-register-file sequencer: unsupported element type {}",
                           s.sequencer.element_type.name());
  }
  // execute() divides the register file size by mac_rows, so zero has to stop here.
  if (s.mac_rows == 0) return npu_utils::fail("tensor-register-file sequencer: mac_rows is 0");
  return {};
}

// Output elements in one MAC row.
std::uint64_t mac_row_elements(const ElementType& output) {
  // A row is mac_width bytes, counted in output elements. With a mac_width of 64 that is 32
  // Bfloat16, 128 Int4 or 64 of the other kinds. DoubleInt4 falls under the default because one
  // element is a whole byte holding two values.
  const std::uint64_t w = npu_config::global_config().mac_width;
  switch (output.kind()) {
    case ElementKind::Bfloat16:
      return w / 2;
    case ElementKind::Int4:
      return 2 * w;
    default:
      return w;
  }
}

// Each byte's two 4-bit values, low first, sign-extended into bytes.
std::vector<std::int8_t> unpack_nibbles(std::span<const std::byte> bytes) {
  std::vector<std::int8_t> out(2 * bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = std::to_integer<int>(bytes[i]);
    // Flipping bit 3 and subtracting 8 extends the sign: 0xF becomes 7 and then -1, 0x8 becomes 0
    // and then -8, and 0x7 becomes 15 and then 7.
    out[2 * i] = static_cast<std::int8_t>(((b & 0xF) ^ 8) - 8);
    // No mask is needed, as b lies in 0..255 and b >> 4 in 0..15.
    out[2 * i + 1] = static_cast<std::int8_t>(((b >> 4) ^ 8) - 8);
  }
  return out;
}

}  // namespace

// Integer results are rebuilt with the constants 0 and 1.0, so the input's own scale is not
// carried over. The float kinds pass through as they are.
ElementType TensorRegisterFileSequencer::output_element_type() const {
  const ElementType& in = sequencer.element_type;
  switch (in.kind()) {
    case ElementKind::Int8:
      return *ElementType::int8_from_scale(0, 1.0);
    case ElementKind::Int4:
      return widen_int4 ? *ElementType::int8_from_scale(0, 1.0)
                        : *ElementType::int4_from_scale(0, 1.0);
    case ElementKind::DoubleInt4:
      return widen_int4 ? *ElementType::int8_from_scale(0, 1.0)
                        : *ElementType::double_int4_from_scale(0, 1.0);
    default:
      return in;
  }
}

// Positions count elements, except for widened DoubleInt4, where they count 4-bit values. An axis
// of stride 3 at offset 5 becomes stride 6 at offset 10, so index 1 moves from element 8 to values
// 16 and 17. Int4 needs no change because its elements are single 4-bit values already.
StridedShape TensorRegisterFileSequencer::source_layout() const {
  StridedShape layout = sequencer.projection.strided;
  if (sequencer.element_type.kind() == ElementKind::DoubleInt4 && widen_int4) {
    layout.scale_strides(2);
    layout.set_offset(layout.offset() * 2);
    // Innermost with stride 1, so both halves of a byte stay adjacent, in the low-first order
    // unpack_nibbles gives them.
    layout.axes_mut().push_back(AxisTagSizeStride{AxisTag::label("type"), 2, 1});
  }
  return layout;
}

// Multiplies axis sizes from the innermost outwards until they make exactly one MAC row, and
// returns the index of the first tail axis. Sizes 4, 8, 8 with a row of 64 give 1; sizes 4, 6, 8
// go 8, 48, 192 and fail.
npu_utils::Result<std::uint64_t> TensorRegisterFileSequencer::tail_start_index() const {
  const StridedShape layout = source_layout();
  const std::uint64_t t = mac_row_elements(output_element_type());
  const std::size_t n = layout.ndim();
  std::uint64_t p = 1;
  for (std::size_t k = 0;; ++k) {
    // Tested before the bounds, so a walk that is exactly one row long returns 0 instead of
    // failing. Size-1 axes just outside the tail stay in-slice, since the first match ends the
    // loop.
    if (p == t) return n - k;
    if (k == n || p > t) return npu_utils::fail("invalid output tail shape");
    p *= layout.axes()[n - 1 - k].size;
  }
}

npu_utils::Result<BufferShape> TensorRegisterFileSequencer::output_shape() const {
  TRY(check_input(*this));
  const std::uint64_t i = TRY(tail_start_index());
  const StridedShape layout = source_layout();
  std::vector<AxisTagSize> in_slice;
  std::vector<AxisTagSize> tail;
  for (std::size_t k = 0; k < layout.ndim(); ++k) {
    (k < i ? in_slice : tail).push_back(layout.axes()[k].to_tag_size());
  }
  // The row axis sits directly before the tail, the same place where execute() inserts its row
  // axis into the source walk. The two must stay in step.
  if (mac_rows > 1) in_slice.push_back(AxisTagSize{AxisTag::label("mac_rows"), mac_rows});
  // The alignment equals the tail volume found by tail_start_index(), so the output has no tail
  // padding.
  BufferShape out(sequencer.source_shape.partitioning_shape(), std::move(in_slice), std::move(tail),
                  mac_row_elements(output_element_type()));
  if (auto checked = out.check_partitioning_volume(); !checked) {
    return std::unexpected(
        npu_utils::Error(npu_ir_common::to_string(out), std::move(checked.error())));
  }
  return out;
}

npu_utils::Result<npu_ir_common::Tensor> TensorRegisterFileSequencer::execute(
    const Buffer& register_file) const {
  return guard_stops([&]() -> npu_utils::Result<npu_ir_common::Tensor> {
    const auto& config = npu_config::global_config();
    // Has to come before the division by mac_rows below, since this call rejects zero.
    BufferShape shape = TRY(output_shape());
    const ElementType out_type = output_element_type();
    const ElementKind in = sequencer.element_type.kind();
    const bool widened = widen_int4 && (in == ElementKind::Int4 || in == ElementKind::DoubleInt4);
    // The elements move one value per byte for 4-bit data (unpacked, or as
    // whole DoubleInt4 bytes), else by their width.
    const bool unpack = in == ElementKind::Int4 || widened;
    const std::size_t width = unpack ? 1 : sequencer.element_type.size();

    StridedShape source = source_layout();
    const std::uint64_t row_bytes = config.register_file_size / mac_rows;
    // Compared in bits so that 4-bit types work too; it makes the element count below exact.
    if ((row_bytes * 8) % sequencer.element_type.bit_width() != 0) {
      return npu_utils::fail("tensor-register-file sequencer: rows of {} bytes hold no whole {}",
                             row_bytes, sequencer.element_type.name());
    }
    // With rows of 1024 bytes the stride is 512 for Bfloat16 and 2048 for Int4. Widened DoubleInt4
    // has 1024 elements, doubled to 2048 to match the doubled strides of source_layout().
    std::uint64_t row_stride = sequencer.element_type.elements_in_bytes(row_bytes);
    if (in == ElementKind::DoubleInt4 && widened) row_stride *= 2;
    const std::uint64_t i = TRY(tail_start_index());
    source.axes_mut().insert(
        source.axes_mut().begin() + static_cast<std::ptrdiff_t>(i),
        AxisTagSizeStride{AxisTag::none(), mac_rows, static_cast<std::int64_t>(row_stride)});

    // Declared outside the branch because from points into it until the copy is done.
    std::vector<std::int8_t> unpacked;
    std::span<const std::byte> from = register_file.as_slice();
    if (unpack) {
      unpacked = unpack_nibbles(from);
      from = std::as_bytes(std::span<const std::int8_t>(unpacked));
    }
    const BufferShape staged_shape = shape;
    const std::uint64_t out_bytes = TRY(buffer_bytes(staged_shape, width));
    const std::uint64_t slices = config.num_slices;
    auto unsplit = [&] {
      return npu_utils::fail(
          "tensor-register-file sequencer: a register file of {} bytes and an output of {} do not "
          "split into {} slices",
          register_file.len(), out_bytes, slices);
    };
    if (slices == 0) return unsplit();
    // Uses from.size(), which is twice the register file's length once the values are unpacked;
    // everything after this counts in units of width.
    const auto [in_whole, in_slice] = npu_utils::div_exact(from.size(), slices);
    const auto [out_whole, out_slice] = npu_utils::div_exact(out_bytes, slices);
    const auto [in_elements, in_part] = npu_utils::div_exact(in_slice, width);
    if (!in_whole || !out_whole || !in_elements) return unsplit();
    const std::uint64_t out_part = out_slice / width;
    const StridedShape dst_slice = shape.slice_strided_shape();
    // Both walks are checked against one slice before allocation and copying, so an offset or
    // stride that runs past the slice ends in an error.
    if (!nd_layout(source).check_fits(in_part) || !nd_layout(dst_slice).check_fits(out_part)) {
      return npu_utils::fail(
          "tensor-register-file sequencer: the walk leaves a slice of {} elements", in_part);
    }
    // Puts the slices in front as an outermost axis whose stride is one slice's elements, so a
    // single copy covers the whole device buffer.
    auto with_slices = [&](StridedShape s, std::uint64_t part) {
      s.axes_mut().insert(s.axes_mut().begin(), AxisTagSizeStride{AxisTag::none(), slices,
                                                                  static_cast<std::int64_t>(part)});
      return nd_layout(s);
    };
    auto out = TRY(Buffer::alloc(out_bytes));
    TRY(copy_walk(WalkCopy{.width = width}, out.as_mut_slice(), with_slices(dst_slice, out_part),
                  from, with_slices(source, in_part)));
    if (in == ElementKind::Int4 && !widen_int4) {
      const auto values = out.as_typed_slice<std::int8_t>();
      out = Buffer::from_iter(values);
    }
    return npu_ir_common::Tensor::create(std::move(shape), out_type, std::move(out));
  });
}

}  // namespace npu_ir::tu_ops::corvanta
