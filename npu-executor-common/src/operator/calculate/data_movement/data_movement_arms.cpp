// Slice, LowLevelSlice, Transpose, Pad, LowLevelExpand, LowLevelReshape,
// LowLevelTrim and Unpack.
#include "npu-executor-common/src/operator/calculate/data_movement/data_movement_arms.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

#include "npu-executor-common/src/operator/calculate/data_movement/element_block.h"
#include "npu-executor-common/src/operator/calculate/data_movement/repitch.h"
#include "npu-ir-common/src/tensor/pad_forms.h"
#include "npu-ir-common/src/tensor/sliced_data.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"
#include "npu-utils/src/multi_product.h"
#include "npu-utils/src/numbers/quantize.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::AxisIndex;
using npu_ir_common::AxisSlice;
using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_ir_common::TensorShape;
using npu_utils::Result;

namespace {

// A rank mismatch between paired shapes, in the text the system has
// always given it.
constexpr const char* kZipMismatch =
    "itertools: .zip_eq() reached end of one iterator before the other";

Result<AxisIndex> axis_at(std::size_t position) {
  return AxisIndex::from_position(position);
}

}  // namespace

Result<Buffer> calculate_slice(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Slice>(option);
  const Tensor* output = TRY(tensors.get(op.output));
  const Tensor* input = TRY(tensors.get(op.input));
  // The output's unaligned sizes, read in place from a map kind's map; the
  // cuts of the usual ranks on the stack. A small slice costs little more
  // than the copy, so per-call lists would show.
  const TensorShape& target = output->shape();
  const npu_ir_common::AxisSizeMap* map = target.map_or_null();
  std::vector<std::uint64_t> listed;
  if (map == nullptr) listed = target.unaligned_sizes();
  const std::size_t rank = map != nullptr ? map->len() : listed.size();
  const std::size_t n = std::min({op.offset.size(), rank, op.steps.size()});
  constexpr std::size_t kInlineRank = 8;
  std::array<AxisSlice, kInlineRank> inline_cuts;
  std::vector<AxisSlice> heap_cuts;
  if (n > kInlineRank) heap_cuts.resize(n);
  const std::span<AxisSlice> cuts = n > kInlineRank ? std::span<AxisSlice>(heap_cuts)
                                                    : std::span<AxisSlice>(inline_cuts).first(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t size = map != nullptr ? map->size_at(i) : listed[i];
    cuts[i] = {op.offset[i], size, TRY(axis_at(i)), op.steps[i]};
  }
  return npu_ir_common::sliced_data(*input, cuts);
}

Result<Buffer> calculate_low_level_slice(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelSlice>(option);
  const TensorShape& target = TRY(tensors.get(op.output))->shape();
  const Tensor* input = TRY(tensors.get(op.input));
  if (op.axis.position() >= target.ndim())
    return npu_utils::fail("invalid slice axis({})", op.axis.value());
  const std::vector<std::uint64_t> sizes = target.iter_dims();
  std::vector<AxisSlice> cuts;
  cuts.reserve(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::uint64_t start = i == op.axis.position() ? op.offset : 0;
    cuts.push_back({start, sizes[i], TRY(axis_at(i)), 1});
  }
  return npu_ir_common::sliced_data(*input, cuts);
}

Result<Buffer> calculate_transpose(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Transpose>(option);
  const Tensor* output = TRY(tensors.get(op.output));
  Tensor copy = *TRY(tensors.get(op.input));
  // Shapes without axis labels (a decoded program may give one) cannot
  // name the order: an error before anything moves.
  const npu_ir_common::AxisSizeMap* order = TRY(output->shape().checked_axis_size_map());
  TRY(copy.convert_to_shape(order->axes()));
  return copy.buffer();
}

Result<Buffer> calculate_pad(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Pad>(option);
  Tensor copy = *TRY(tensors.get(op.input));
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  pairs.reserve(op.pad.size());
  for (const auto& [before, after] : op.pad)
    pairs.emplace_back(TRY(signed_padding(before)), TRY(signed_padding(after)));
  TRY(copy.pad(TRY(npu_ir_common::pad_requests_from_pairs(pairs)), op.value));
  return copy.buffer();
}

Result<Buffer> calculate_low_level_expand(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelExpand>(option);
  Tensor copy = *TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const std::vector<std::uint64_t> from = copy.shape().sizes();
  const std::vector<std::uint64_t> to = output->shape().sizes();
  if (from.size() != to.size()) return npu_utils::fail(kZipMismatch);
  // The expansion only grows: a smaller output has no end to pad.
  for (std::size_t i = 0; i < from.size(); ++i)
    if (to[i] < from[i]) return npu_utils::fail("attempt to subtract with overflow");
  TRY(copy.pad(TRY(npu_ir_common::pad_requests_to_sizes(from, to)), npu_ir_common::PadValue::Zero));
  return copy.buffer();
}

namespace {

// The storage volume of a tensor's shape and the width of its elements in
// that storage, or an error naming what is missing or inexact.
struct Storage {
  std::uint64_t volume;
  std::uint64_t width;
};

Result<Storage> storage_of(const Tensor& t, std::string_view side) {
  const std::optional<std::uint64_t> volume = t.shape().storage_volume();
  if (!volume)
    return npu_utils::fail("the {} of LowLevelReshape has no storage volume: {}", side,
                           to_string(t.shape()));
  const std::uint64_t bytes = t.byte_size();
  if (*volume == 0 || bytes % *volume != 0)
    return npu_utils::fail("the {} of LowLevelReshape holds {} bytes, not whole elements of {}",
                           side, bytes, *volume);
  return Storage{*volume, bytes / *volume};
}

}  // namespace

Result<Buffer> calculate_low_level_reshape(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelReshape>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const Storage from = TRY(storage_of(*input, "input"));
  const Storage to = TRY(storage_of(*output, "output"));
  if (from.width != to.width)
    return npu_utils::fail("LowLevelReshape between element widths of {} and {} bytes", from.width,
                           to.width);
  if (from.volume == to.volume) return input->buffer();
  return rechunk_bytes(input->buffer().as_slice(), from.volume, to.volume);
}

namespace {

// The axes of a projection in its own buffer layout, in axis order: tag,
// element stride, and extent (its size; the innermost tail axis reaches
// over the tail's alignment padding too).
struct StorageAxis {
  npu_ir_common::AxisTag tag;
  std::uint64_t extent;
  std::int64_t stride;
};

Result<std::vector<StorageAxis>> storage_axes(const npu_ir_common::ProjectionShape& projection) {
  const std::uint64_t alignment = projection.tail_shape_alignment();
  if (alignment == 0)
    return npu_utils::fail("projection({}) has a tail alignment of 0", to_string(projection));
  std::vector<StorageAxis> axes;
  for (const auto& e : projection.to_buffer_shape().into_buffer_projection().axes())
    axes.push_back({e.tag, e.size, e.stride});
  const std::size_t tail = projection.tail_shape().ndim();
  if (tail == 0 || axes.empty()) return axes;
  std::uint64_t outer = 1;
  for (std::size_t i = axes.size() - tail; i + 1 < axes.size(); ++i) outer *= axes[i].extent;
  const std::uint64_t volume = outer * axes.back().extent;
  const std::uint64_t aligned = (volume + alignment - 1) / alignment * alignment;
  if (outer != 0 && aligned % outer == 0) axes.back().extent = aligned / outer;
  return axes;
}

// The projection that lays a lowered activation out, with `axis` cut to
// `valid_size` on the labeled side; a projection stays as it is.
Result<npu_ir_common::ProjectionShape> trim_projection(const TensorShape& shape,
                                                       const npu_ir_common::AxisTag& axis,
                                                       std::uint64_t valid_size) {
  if (const auto* lowered = std::get_if<npu_ir_common::LoweredActivationShape>(&shape.inner())) {
    TensorShape labeled(lowered->to_grouped_labeled_shape());
    const npu_ir_common::Axis a = TRY(npu_ir_common::parse_axis(axis.label_text()));
    TRY(labeled.size_mut_of(a, valid_size));
    return npu_ir_common::ProjectionShape::from_lowered_activation(*lowered,
                                                                   *TRY(labeled.as_labeled()));
  }
  if (const auto* projection = std::get_if<npu_ir_common::ProjectionShape>(&shape.inner()))
    return *projection;
  return npu_utils::fail(npu_ir_common::kNotImplemented);
}

}  // namespace

Result<Buffer> calculate_low_level_trim(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelTrim>(option);
  Tensor copy = *TRY(tensors.get(op.input));
  const npu_ir_common::ProjectionShape projection =
      TRY(trim_projection(copy.shape(), op.axis, op.valid_size));
  const std::vector<StorageAxis> axes = TRY(storage_axes(projection));
  // The trimmed axis: the one whose tag is the record's.
  const auto trimmed =
      std::find_if(axes.begin(), axes.end(), [&](const auto& e) { return e.tag == op.axis; });
  if (trimmed == axes.end()) return npu_utils::fail("called `Option::unwrap()` on a `None` value");
  const npu_ir_common::ElementType& type = copy.element_type();
  if (type.kind() != npu_ir_common::ElementKind::Int8)
    return npu_utils::fail(npu_ir_common::kNotImplemented);
  if (type.scales().size() != 1)
    return npu_utils::fail("LowLevelTrim needs a per-tensor quantised type, not {}",
                           display_string(type));
  const auto [zero_point, scale] = type.zero_point_and_scale();
  if (scale == 0 || !std::isfinite(scale)) return npu_utils::fail("abnormal scale: {}", scale);
  const auto fill = std::bit_cast<std::byte>(
      npu_utils::quantize<std::int8_t>(static_cast<double>(op.mask_value), zero_point, scale));

  // The trimmed block: [valid_size, extent) on the trimmed axis, whole on
  // the others. Every position of it is checked against the buffer before
  // the first write.
  const std::size_t k = static_cast<std::size_t>(trimmed - axes.begin());
  std::vector<std::size_t> start(axes.size(), 0);
  std::vector<std::size_t> end(axes.size());
  start[k] = op.valid_size;
  for (std::size_t i = 0; i < axes.size(); ++i) end[i] = axes[i].extent;
  auto offset_of = [&](const std::vector<std::size_t>& index) {
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < axes.size(); ++i)
      offset += static_cast<std::int64_t>(index[i]) * axes[i].stride;
    return offset;
  };
  const std::uint64_t len = copy.buffer().len();
  npu_utils::MultiProduct block = npu_utils::MultiProduct::from_bounds(start, end);
  bool any = false;
  while (const auto index = block.next()) {
    const std::int64_t o = offset_of(*index);
    if (o < 0 || static_cast<std::uint64_t>(o) >= len)
      return npu_utils::fail("LowLevelTrim position {} lies outside a buffer of {} bytes", o, len);
    any = true;
  }
  if (!any) return copy.buffer();  // an empty block leaves the input as it is
  copy.buffer_mut().make_mut();
  std::byte* bytes = copy.buffer_mut().as_mut_slice().data();
  // After its first none the product starts again from the first tuple.
  while (const auto index = block.next()) bytes[offset_of(*index)] = fill;
  return copy.buffer();
}

Result<Buffer> calculate_unpack(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Unpack>(option);
  Tensor target = TRY(tensors.get(op.output))->empty_like();
  // Zeroed storage: positions the input does not cover read 0.
  target.buffer_mut() = TRY(Buffer::alloc(target.byte_size()));
  const Tensor* input = TRY(tensors.get(op.input));
  if (input->shape().ndim() != target.shape().ndim()) return npu_utils::fail(kZipMismatch);
  const std::vector<std::uint64_t> origin(target.shape().ndim(), 0);
  TRY(target.assign_at(origin, *input));
  return target.buffer();
}

}  // namespace npu_executor
