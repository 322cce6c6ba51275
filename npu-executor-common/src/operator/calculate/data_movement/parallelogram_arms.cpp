// ParallelogramCopy and ParallelogramSlice: rows of a lowered activation's
// slices moved between neighbouring slices (the overlapping parallelogram)
// and back to the top of each slice, as elements of their width. Every row
// range is checked against the slices before the first copy.
#include "npu-config/src/global_config.h"
#include "npu-executor-common/src/operator/calculate/data_movement/data_movement_arms.h"
#include "npu-executor-common/src/operator/calculate/data_movement/element_block.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/tensor/host_type.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/ndarray/copy_kernels.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::LoweredActivationShape;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_ir_common::TensorShape;
using npu_utils::Result;

namespace {

// The six-axis layout of an 8-bit projection laid out for the chip.
Result<LoweredActivationShape> reheight_projection_shape(
    const npu_ir_common::ProjectionShape& projection, std::size_t element_size) {
  const npu_ir_common::BufferShape b = projection.to_buffer_shape();
  if (element_size != 1 || b.tail_shape_alignment() != npu_config::global_config().mac_width)
    return npu_utils::fail("cannot convert to LoweredActivationShape");
  if (b.in_slice_shape().empty()) return npu_utils::fail("invalid projection shape");
  const npu_ir_common::AxisTagSize& first = b.in_slice_shape().front();
  const auto& parts = b.partitioning_shape();
  const auto outer = std::ranges::find_if(parts, [&](const auto& e) { return e.tag == first.tag; });
  if (outer == parts.end()) return npu_utils::fail("no outer partitining axis");
  auto product = [](auto from, auto to) {
    std::uint64_t p = 1;
    for (auto it = from; it != to; ++it) p *= it->size;
    return p;
  };
  const auto& in_slice = b.in_slice_shape();
  const auto& tail = b.tail_shape();
  // The six-axis layout of the buffer as it stands (the slice count is the
  // projection's own business).
  using npu_ir_common::Axis;
  return LoweredActivationShape::from_fields(
      npu_ir_common::AxisSizeMap::from_pairs(
          {{Axis::Batch, product(parts.begin(), outer)},
           {Axis::HeightOuter, outer->size},
           {Axis::ChannelOuter, product(outer + 1, parts.end())},
           {Axis::Height, first.size},
           {Axis::Channel, product(in_slice.begin() + 1, in_slice.end())},
           {Axis::Width, product(tail.begin(), tail.end())}}),
      3, npu_config::global_config().mac_width);
}

}  // namespace

Result<LoweredActivationShape> reheight_shape(const TensorShape& shape, std::size_t element_size) {
  if (const auto* lowered = std::get_if<LoweredActivationShape>(&shape.inner())) {
    LoweredActivationShape out = *lowered;
    out.remove_group_outer();
    return out;
  }
  const auto* projection = std::get_if<npu_ir_common::ProjectionShape>(&shape.inner());
  if (projection == nullptr) return npu_utils::fail("unsupported shape");
  return reheight_projection_shape(*projection, element_size);
}

namespace {

std::int64_t at(std::uint64_t v) {
  return static_cast<std::int64_t>(v);
}

// The aligned layout of a six-axis lowered activation with `rows` rows per
// slice, cut to slices [s0, s1) and rows [r0, r1).
nd::Layout rows_window(const nd::Layout& all, std::uint64_t s0, std::uint64_t s1, std::uint64_t r0,
                       std::uint64_t r1) {
  nd::Layout l = all;
  l.slice_axis(1, nd::SliceRange::range(at(s0), at(s1)));
  l.slice_axis(3, nd::SliceRange::range(at(r0), at(r1)));
  return l;
}

// The padded rows l..h of the last of `stripes` stripes (axis 1 of the
// six-axis aligned view) set to the element's zero.
void parallelogram_zero_tail(std::byte* base, const nd::Layout& view, std::uint64_t stripes,
                             std::uint64_t l, std::uint64_t h, std::span<const std::byte> zero) {
  if (stripes == 0 || h <= l) return;
  nd::fill_elements(zero.size(), base, rows_window(view, stripes - 1, stripes, l, h), zero.data());
}

// Stripes d0..d1, rows q0..q1 of the view receive stripes s0..s1, rows
// r0..r1 of the same view, as if the source were read first (the blocks
// may overlap).
void parallelogram_copy_rows(std::size_t width, std::byte* base, const nd::Layout& view,
                             std::uint64_t s0, std::uint64_t s1, std::uint64_t r0, std::uint64_t r1,
                             std::uint64_t d0, std::uint64_t d1, std::uint64_t q0,
                             std::uint64_t q1) {
  nd::copy_elements(width, base, rows_window(view, d0, d1, q0, q1), base,
                    rows_window(view, s0, s1, r0, r1));
}

// The per-tensor quantised integer kinds the parallelogram kinds move;
// Bool has no element kernels at all.
Result<void> check_parallelogram_kind(const npu_ir_common::ElementType& type,
                                      std::string_view kind) {
  if (type.kind() == ElementKind::Bool) return npu_utils::fail("not implemented");
  if (type.kind() == ElementKind::Int32)
    return npu_utils::fail("not implemented: {} for i32", kind);
  switch (type.kind()) {
    case ElementKind::Uint8:
    case ElementKind::Int8:
    case ElementKind::Int4:
    case ElementKind::Int4Decoded:
    case ElementKind::DoubleInt4:
    case ElementKind::Int16:
      if (type.is_per_tensor_quantized()) return {};
      break;
    default:
      break;
  }
  return npu_utils::fail("assertion failed: self.is_per_tensor_quantized()");
}

}  // namespace

Result<Buffer> calculate_parallelogram_copy(const OperatorOption& option,
                                            const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::ParallelogramCopy>(option);
  Tensor t = *TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  TRY(check_parallelogram_kind(t.element_type(), "ParallelogramCopy"));
  const std::size_t size = t.element_type().size();
  const LoweredActivationShape from = TRY(reheight_shape(t.shape(), size));
  const LoweredActivationShape to = TRY(reheight_shape(output->shape(), size));
  const std::uint64_t slices = from.axis_size_map().size_at(1);
  const std::uint64_t in_h = from.slice_height(), out_h = to.slice_height(),
                      v = op.valid_slice_height;
  const bool down = in_h <= v;
  const std::uint64_t d = down ? v - in_h : in_h - v;
  // Every slice must hold its rows and the neighbours' it receives.
  if (out_h < in_h || (slices > 1 && d > 0 && (out_h - in_h) / d < slices - 1))
    return npu_utils::fail(
        "ParallelogramCopy of {} slices of {} rows, {} valid, needs slices of at least {} rows, "
        "not {}",
        slices, in_h, v, in_h + (slices > 0 ? slices - 1 : 0) * d, out_h);

  // Packed Int4 moves one value per byte and is packed again at the end.
  const bool packed = t.element_type().kind() == ElementKind::Int4;
  if (packed) t = TRY(Tensor::decode_int4(std::move(t)));
  TRY(t.reshape(TensorShape(from)));
  const std::vector<std::byte> zero = TRY(zero_element_bytes(t.element_type()));
  const ElementBlock source = TRY(aligned_block(t));

  // T: the input's rows at the top (growing down) or the bottom (growing
  // up) of slices of out_h rows, raw zeros elsewhere.
  Tensor result = t.empty_like();
  TensorShape grown_shape(from);
  TRY(grown_shape.size_mut_of(npu_ir_common::Axis::Height, out_h));
  result.set_shape(grown_shape);
  result.buffer_mut() = TRY(Buffer::alloc(result.byte_size()));
  const ElementBlock target = TRY(aligned_block(result));
  std::byte* base = result.buffer_mut().as_mut_slice().data();
  const std::uint64_t top = down ? 0 : out_h - in_h;
  nd::copy_elements(source.width, base, rows_window(target.layout, 0, slices, top, top + in_h),
                    source.base, source.layout);
  if (down) {
    parallelogram_zero_tail(base, target.layout, slices, in_h, out_h, zero);
    for (std::uint64_t i = 1; i < slices; ++i)
      parallelogram_copy_rows(target.width, base, target.layout, i, slices, d * (i - 1), d * i,
                              i - 1, slices - 1, in_h + d * (i - 1), in_h + d * i);
  } else {
    for (std::uint64_t i = 1; i < slices; ++i)
      parallelogram_copy_rows(target.width, base, target.layout, i - 1, slices - 1,
                              in_h + (slices - 1 - i) * d, in_h + (slices - i) * d, i, slices,
                              (slices - 1 - i) * d, (slices - i) * d);
  }
  if (packed) result = TRY(Tensor::encode_int4(std::move(result)));
  return result.buffer();
}

Result<Buffer> calculate_parallelogram_slice(const OperatorOption& option,
                                             const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::ParallelogramSlice>(option);
  Tensor t = *TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  if (t.element_type().kind() == ElementKind::Int32)
    return npu_utils::fail("not implemented: {} for i32", "ParallelogramSlice");
  const std::size_t size = t.element_type().size();
  const LoweredActivationShape from = TRY(reheight_shape(t.shape(), size));
  const LoweredActivationShape to = TRY(reheight_shape(output->shape(), size));
  const std::uint64_t slices = to.axis_size_map().size_at(1);
  const std::uint64_t in_h = from.slice_height(), out_h = to.slice_height();
  if (out_h > in_h || slices > from.axis_size_map().size_at(1))
    return npu_utils::fail("ParallelogramSlice takes {} slices of {} rows from {} slices of {}",
                           slices, out_h, from.axis_size_map().size_at(1), in_h);
  // The first valid row of slice k (one slice moving down starts at 0).
  auto offset = [&](std::uint64_t k) -> std::uint64_t {
    if (op.is_upward) return ((in_h - out_h) / slices) * (slices - 1 - k);
    return slices < 2 ? 0 : ((in_h - out_h) / (slices - 1)) * k;
  };
  for (std::uint64_t k = 0; k < slices; ++k)
    if (offset(k) + out_h > in_h)
      return npu_utils::fail("ParallelogramSlice row {} of slice {} lies past its {} rows",
                             offset(k) + out_h, k, in_h);

  const bool packed = t.element_type().kind() == ElementKind::Int4;
  if (packed) t = TRY(Tensor::decode_int4(std::move(t)));
  TRY(t.reshape(TensorShape(from)));
  const ElementBlock source = TRY(valid_block(t));
  Tensor result = t.empty_like();
  TensorShape kept(from);
  TRY(kept.size_mut_of(npu_ir_common::Axis::Height, out_h));
  result.set_shape(kept);
  // Alignment slots of the result read 0.
  result.buffer_mut() = TRY(Buffer::alloc(result.byte_size()));
  const ElementBlock target = TRY(valid_block(result));
  std::byte* base = result.buffer_mut().as_mut_slice().data();
  for (std::uint64_t k = 0; k < slices; ++k) {
    ElementBlock rows = source;
    rows.layout = rows_window(source.layout, k, k + 1, offset(k), offset(k) + out_h);
    copy_into(base, rows_window(target.layout, k, k + 1, 0, out_h), rows);
  }
  if (packed) result = TRY(Tensor::encode_int4(std::move(result)));
  return result.buffer();
}

}  // namespace npu_executor
