// LowLevelPad and LowLevelMask: rows of a lowered activation added with
// their neighbours' halos, or set to the element type's zero, moved as
// elements of their width (DoubleInt4 as bytes).
#include "npu-executor-common/src/operator/calculate/data_movement/data_movement_arms.h"
#include "npu-executor-common/src/operator/calculate/data_movement/element_block.h"
#include "npu-ir-common/src/tensor/host_type.h"
#include "npu-utils/src/ndarray/copy_kernels.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::AxisIndex;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::PadRequest;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;

namespace {

// The kinds the row arms serve, with the texts of those they do not.
Result<void> check_row_kind(const ElementType& type, std::string_view kind) {
  switch (type.kind()) {
    case ElementKind::Int4:
      return npu_utils::fail("not implemented: {} for i4", kind);
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
      return npu_utils::fail("not yet implemented");
    default:
      return {};
  }
}

std::int64_t as_index(std::uint64_t v) {
  return static_cast<std::int64_t>(v);
}

// The layout cut to partition `p` (axis 1) and rows [from, from + n) of the
// row axis.
nd::Layout rows_of(const nd::Layout& all, std::size_t row_axis, std::uint64_t p, std::uint64_t from,
                   std::uint64_t n) {
  nd::Layout l = all;
  l.slice_axis(1, nd::SliceRange::range(as_index(p), as_index(p + 1)));
  l.slice_axis(row_axis, nd::SliceRange::range(as_index(from), as_index(from + n)));
  return l;
}

}  // namespace

Result<Buffer> calculate_low_level_pad(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelPad>(option);
  Tensor copy = *TRY(tensors.get(op.input));
  const std::uint64_t top = op.padding_top, bottom = op.padding_bottom;
  if (top == 0 && bottom == 0) return copy.buffer();
  TRY(check_row_kind(copy.element_type(), "low_level_pad"));
  const auto* lowered = TRY(copy.shape().as_lowered_activation());
  const std::size_t row_axis = static_cast<std::size_t>(lowered->partition_ndim());
  if (lowered->axis_size_map().len() <= row_axis || row_axis < 2)
    return npu_utils::fail("lowered activation {} has no rows to pad", to_string(copy.shape()));
  const std::uint64_t partitions = lowered->second_axis_size();
  // The rows of one partition: the first axis after the partition axes.
  const std::uint64_t rows = lowered->axis_size_map()[lowered->first_in_slice_axis()];
  if (top > static_cast<std::uint64_t>(INT64_MAX) || bottom > static_cast<std::uint64_t>(INT64_MAX))
    return npu_utils::fail("padding of {} and {} rows does not fit a signed 64-bit count", top,
                           bottom);
  const PadRequest pad{as_index(top), TRY(AxisIndex::from_position(row_axis)), as_index(bottom)};
  TRY(copy.pad(std::span(&pad, 1), npu_ir_common::PadValue::Zero));

  // Halos, in order: each partition's last own rows above the next one's,
  // then each partition's first own rows below the previous one's.
  const ElementBlock padded = TRY(aligned_block(copy));
  copy.buffer_mut().make_mut();
  std::byte* base = copy.buffer_mut().as_mut_slice().data();
  for (std::uint64_t k = 0; top > 0 && k + 1 < partitions; ++k)
    nd::copy_elements(padded.width, base, rows_of(padded.layout, row_axis, k + 1, 0, top), base,
                      rows_of(padded.layout, row_axis, k, rows, top));
  for (std::uint64_t k = partitions; bottom > 0 && k-- > 1;)
    nd::copy_elements(padded.width, base,
                      rows_of(padded.layout, row_axis, k - 1, top + rows, bottom), base,
                      rows_of(padded.layout, row_axis, k, top, bottom));
  return copy.buffer();
}

namespace {}  // namespace

Result<Buffer> calculate_low_level_mask(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelMask>(option);
  Tensor copy = *TRY(tensors.get(op.input));
  const npu_ir_common::LoweredActivationShape lowered = *TRY(copy.shape().as_lowered_activation());
  TRY(check_row_kind(copy.element_type(), "low_level_mask"));
  // The plain layout reads these sizes: a record without one is refused.
  for (Axis a : {Axis::Batch, Axis::HeightOuter, Axis::Height, Axis::ChannelOuter, Axis::Channel,
                 Axis::Width})
    TRY(lowered.axis_size_map().size(a));
  const std::uint64_t height = lowered.height();
  if (op.offset > height || op.size > height - op.offset)
    return npu_utils::fail("LowLevelMask rows {} to {} lie beyond a height of {}", op.offset,
                           op.offset + op.size, height);
  const std::vector<std::byte> zero = TRY(zero_element_bytes(copy.element_type()));

  npu_ir_common::LoweredActivationShape folded = lowered;
  folded.remove_group_outer();
  TRY(copy.reshape(npu_ir_common::TensorShape(folded)));
  const npu_ir_common::TensorShape plain(npu_ir_common::LabeledShape::new_nhcw(
      {lowered.slice_batch(), height, folded.channel(), lowered.slice_width()}));
  TRY(copy.unlower_activation(plain));

  // Rows offset .. offset + size of every batch, channel and column.
  const ElementBlock block = TRY(aligned_block(copy, zero.size()));
  nd::Layout band = block.layout;
  band.slice_axis(1, nd::SliceRange::range(as_index(op.offset), as_index(op.offset + op.size)));
  copy.buffer_mut().make_mut();
  nd::fill_elements(zero.size(), copy.buffer_mut().as_mut_slice().data(), band, zero.data());

  if (lowered.has_group_outer()) {
    const std::uint64_t groups = lowered.group_outer();
    const std::uint64_t channels = lowered.channel();
    TRY(copy.remap_axes([&](Axis axis, std::uint64_t size) {
      if (axis != Axis::Channel)
        return std::vector<npu_ir_common::AxisSizeMap::Entry>{{axis, size}};
      return std::vector<npu_ir_common::AxisSizeMap::Entry>{{Axis::Group, groups},
                                                            {Axis::Channel, channels}};
    }));
  }
  TRY(copy.lower_activation(lowered));
  return copy.buffer();
}

}  // namespace npu_executor
