// QuantizedSoftmax and LowLevelSoftmax: the device's table-driven integer
// softmax on an ordinary layout, and over the channels of every pixel of a
// lowered activation whose alignment channels the sums leave out.
#include <limits>
#include <vector>

#include "npu-alu/src/quantization/softmax.h"
#include "npu-executor-common/src/operator/calculate/softmax/softmax_arms.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-utils/src/ndarray/shape_error.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
using npu_utils::nd::View;

namespace {

// The one-axis exponent table of a softmax as Int32 values.
Result<View<std::int32_t>> exponent_table(const Tensor& table) {
  // The result is a view, not an array, so the tensor passed in has to stay alive for as long as
  // the entries are read; both callers hold it until their kernel has run.
  const View<std::int32_t> view = TRY(table.aligned_view<std::int32_t>());
  if (view.ndim() != 1)
    return npu_utils::nd::fail_shape(npu_utils::nd::ShapeErrorKind::IncompatibleShape);
  return view;
}

// Checks the input, copies it out as T, runs the whole array through the kernel in one call and
// returns the bare elements; shape and element type stay with the caller's output tensor.
template <typename T>
Result<Buffer> table_softmax(const Tensor& input, const Tensor& table) {
  const std::vector<std::uint64_t> sizes = input.shape().sizes();
  // Has to come before sizes[3] is read below, since operator[] on a vector does no bounds check.
  if (sizes.size() < 4)
    return npu_utils::fail(
        "QuantizedSoftmax reads its row length from axis 3, but the input has {} axes",
        sizes.size());
  // Called only for its error: the range itself is dropped, and an element type without one ends
  // the call here, before a shift is derived from it.
  TRY(input.element_type().try_quantization_range());
  const std::uint64_t fraction_bits = input.element_type().softmax_shift(sizes[3]);
  auto values = TRY(input.to_aligned_array<T>());
  const View<std::int32_t> entries = TRY(exponent_table(table));
  const auto result =
      TRY(npu_alu::quantized_softmax<T>(std::move(values), entries, fraction_bits, 0));
  return Buffer::from_slice(result.as_span());
}

// Per pixel (batch, slice, row, column in that order) the number of row
// positions after the real channels: the channel-outer blocks' channels less
// the original channel count, or all of them in a row past the original
// height.
Result<std::vector<std::int32_t>> lowered_channel_padding_counts(
    const npu_ir_common::LabeledShape& original,
    const npu_ir_common::LoweredActivationShape& lowered) {
  const auto& sizes = original.axis_size_map;
  for (const Axis a : {Axis::Height, Axis::Channel})
    if (!sizes.contains(a))
      return npu_utils::fail("axis {} does not exist.", npu_ir_common::axis_name(a));
  // Both lookups rely on the loop above having found the axes.
  const std::uint64_t h0 = sizes[Axis::Height], c0 = sizes[Axis::Channel];
  const std::uint64_t co = lowered.last_partition_size();
  const std::uint64_t cp = lowered.padded_last_axis_size();
  const std::uint64_t per_row = lowered.axis_size(Axis::Channel).value_or(0) * co;
  // The device's count per pixel is co x cp - c0 (or co x cp); it must be
  // an i32.
  const auto device_count = [](std::uint64_t full, std::uint64_t real) -> Result<void> {
    // The order of the two tests matters: once real > full is ruled out, the unsigned full - real
    // cannot wrap. With full 64 and real 50 the difference 14 passes; with full 32 and real 50 the
    // first test fails the call.
    if (real > full || full - real > std::numeric_limits<std::int32_t>::max())
      return npu_utils::fail("out of range integral type conversion attempted");
    return {};
  };
  TRY(device_count(co * cp, c0));
  const std::uint64_t n = lowered.slice_batch(), slices = lowered.second_axis_size();
  const std::uint64_t sh = lowered.slice_height(), w = lowered.slice_width();
  std::vector<std::int32_t> counts;
  counts.reserve(n * slices * sh * w);
  for (std::uint64_t b = 0; b < n; ++b)
    for (std::uint64_t s = 0; s < slices; ++s)
      for (std::uint64_t r = 0; r < sh; ++r) {
        // Slices hold consecutive runs of the original height, so s * sh + r is the row's original
        // index. With h0 = 5 and sh = 2, slice 2 has row 4 as real and row 5 as padding.
        const bool real = s * sh + r < h0;
        // For 2 channel-outer blocks of 32 channels and c0 = 50, per_row is 64: a real row leaves
        // out 14 positions, a row past the height all 64.
        const std::int64_t d =
            real ? static_cast<std::int64_t>(per_row) - static_cast<std::int64_t>(c0)
                 : static_cast<std::int64_t>(per_row);
        // The count does not depend on the column, so it is repeated w times, one entry per pixel.
        counts.insert(counts.end(), w, static_cast<std::int32_t>(d));
      }
  return counts;
}

// Each pixel's channel-outer blocks as one row through the table softmax,
// written into a zero-filled (not zero-point-filled) tensor of the input's lowered layout
// (alignment slots stay raw zeros).
template <typename T>
Result<Buffer> lowered_softmax(const Tensor& input,
                               const npu_ir_common::LoweredActivationShape& lowered,
                               View<std::int32_t> table, std::uint64_t bits,
                               std::span<const std::int32_t> counts) {
  // The first four axes must keep the batch, slice, row, column order in which the padding counts
  // are built, because counts are matched to rows by position. The two channel axes come last so
  // that a pixel's channels are adjacent.
  const npu_ir_common::AxisSet pixel_major{Axis::Batch, Axis::HeightOuter,  Axis::Height,
                                           Axis::Width, Axis::ChannelOuter, Axis::Channel};
  const std::vector<std::size_t> perm =
      TRY(npu_ir_common::check_compatible(lowered.axes(), pixel_major));
  // The copy puts the permuted elements in standard order, which lets the reshape below merge axes
  // into rows.
  auto values = TRY(input.view<T>()).permuted_axes(perm).to_owned();
  // Saved before values is moved into the kernel call; the result needs these six extents again to
  // go back to the lowered layout.
  const std::vector<std::size_t> shape(values.shape().begin(), values.shape().end());
  // Extents {1, 4, 2, 8, 2, 32} become 64 rows of 64 elements, and counts then needs 64 entries.
  const std::array<std::size_t, 2> rows{shape[0] * shape[1] * shape[2] * shape[3],
                                        shape[4] * shape[5]};
  const auto result = TRY(npu_alu::quantized_softmax_rows<T>(
      TRY(std::move(values).into_shape(rows)), table, bits, counts));
  Tensor output = TRY(Tensor::create(input.shape(), input.element_type(),
                                     TRY(Buffer::alloc(input.size_in_bytes()))));
  // The same permutation as on the input, applied to a mutable view, so assigning in pixel order
  // stores each value at the lowered position it was read from.
  const auto destination = TRY(output.view_mut<T>()).permuted_axes(perm);
  TRY(destination.assign(TRY(result.view().into_shape(shape))));
  return output.buffer();
}

}  // namespace

// Picks the template instance by element kind. The output tensor supplies nothing but its kind,
// which must equal the input's; the table is looked up only once a supported kind has matched.
Result<Buffer> calculate_quantized_softmax(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::QuantizedSoftmax>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const ElementKind in = input->element_type().kind();
  const ElementKind out = output->element_type().kind();
  if (in == out && in == ElementKind::Uint8)
    return table_softmax<std::uint8_t>(*input, *TRY(tensors.get(op.table)));
  if (in == out && in == ElementKind::Int8)
    return table_softmax<std::int8_t>(*input, *TRY(tensors.get(op.table)));
  return npu_utils::fail("not implemented: QuantizedSoftmax");
}

// Prepares what the per-pixel softmax needs: the table brought back to one axis, the padding
// counts from the original and lowered shapes, and the shift from the original shape. The element
// kind then selects the instance.
Result<Buffer> calculate_low_level_softmax(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelSoftmax>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  // A local copy, because unlower_table changes the tensor it is called on. It must run before
  // exponent_table, which accepts one axis only.
  Tensor table = *TRY(tensors.get(op.table));
  TRY(table.unlower_table(TRY(npu_ir_common::ElementType::int32_from_scale(1.0))));
  const View<std::int32_t> entries = TRY(exponent_table(table));
  const auto& lowered = *TRY(input->shape().as_lowered_activation());
  const std::vector<std::int32_t> counts =
      TRY(lowered_channel_padding_counts(op.original_input_shape, lowered));
  const ElementKind in = input->element_type().kind();
  if (in != output->element_type().kind() || (in != ElementKind::Int8 && in != ElementKind::Uint8))
    return npu_utils::fail("not implemented: LowLevelSoftmax");
  const auto& original = op.original_input_shape.axis_size_map;
  if (original.len() < 4)
    return npu_utils::fail(
        "LowLevelSoftmax reads its row length from axis 3 of {}, which has {} axes",
        npu_ir_common::to_string(op.original_input_shape), original.len());
  TRY(input->element_type().try_quantization_range());
  // size_at(3) goes by position, while the padding counts find height and channel by name, so the
  // axis order of original_input_shape matters here.
  const std::uint64_t bits = input->element_type().softmax_shift(original.size_at(3));
  if (in == ElementKind::Int8)
    return lowered_softmax<std::int8_t>(*input, lowered, entries, bits, counts);
  // Only Uint8 can reach this point, as the kind check above has turned away everything but the
  // two 8-bit kinds.
  return lowered_softmax<std::uint8_t>(*input, lowered, entries, bits, counts);
}

}  // namespace npu_executor
