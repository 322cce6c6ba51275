// The data-movement family: arms that cut, pad, transpose, expand, refit,
// trim and unpack tensor data without computing new values from old ones.
// Values move bit for bit (quantisation is left alone); the element type
// reaches the tensor layer, which refuses the types it cannot move.
#pragma once

#include <array>
#include <span>
#include <tuple>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"

namespace npu_executor {

// The input cut to the output's sizes, axis i from `offset`[i] by
// `steps`[i] (offsets past an axis start at its last position); axes past
// the shortest of the three lists stay whole. Output looked up first.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_slice(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The input cut to the output's sizes, from `offset` on axis `axis` and from
// 0 elsewhere; "invalid slice axis({})" past the output's rank.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_slice(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The input re-laid into the output's axis order (found by labels).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_transpose(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The input grown by `pad`'s (begin, end) pair on axis i, filled with the
// value for real zero or the type's minimum; the output is not looked up.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_pad(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Every axis of the input grown at its end to the output's size, filled with
// the value for real zero.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_expand(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The input's storage taken as the output's: shared when the storage volumes
// (per slice for lowered activations) agree, else re-pitched: pieces of the
// input's volume in bytes, each cut or zero-filled to the output's.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_reshape(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Int8 storage positions at or past `valid_size` on `axis` of the input's
// device layout take the quantised `mask_value`; the output is not looked up.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_trim(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The input written at the origin of fresh, zeroed storage of the output's
// layout.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_unpack(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// Rows added above and below every height partition of a lowered
// activation: between partitions the neighbour's rows (halos), above the
// first and below the last the zero point.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_pad(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Rows `offset` .. `offset` + `size` of a lowered activation's whole height
// set to the element type's zero (a band beyond the height is an error).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_mask(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// A lowered activation cut by `input_slice` (offset, size per axis), its
// `broadcast_axes` repeated from their first element (to the output
// slice's size for the axis, else the output's), re-laid in the output's
// axis order with the output's last-axis alignment padding, and placed at
// `output_slice`'s offsets (the zero point around it).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_transpose(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// One (tag, (offset, size)) window of the tag-named transposes.
using TaggedWindow = std::tuple<npu_ir_common::AxisTag, std::tuple<std::uint64_t, std::uint64_t>>;
// The same over buffer shapes with axes named by tags: the broadcast axes
// repeated first, then the cut, the permutation from the input's tags to
// the output's, and the placement ("unsupported input_shape({})" /
// "unsupported output_shape({})" for shapes without a buffer form).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> transpose_by_axis_labels(
    const npu_ir_common::TensorMap& tensors, npu_ir_common::TensorIndex input,
    npu_ir_common::TensorIndex output, std::span<const TaggedWindow> input_slice,
    std::span<const TaggedWindow> output_slice,
    std::span<const npu_ir_common::AxisTag> broadcast_axes);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_transpose2(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Each axis of `output_pad` cut to its inner part (without its begin and
// end pads) and placed there again on the output.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_intra_pad(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// The six-axis lowered activation view of a lowered activation (its
// GroupOuter folded into ChannelOuter) or of a projection of one-byte
// elements over mac_width-aligned tails ("unsupported shape", "cannot
// convert to LoweredActivationShape", "invalid projection shape", "no outer
// partitining axis").
[[nodiscard]] npu_utils::Result<npu_ir_common::LoweredActivationShape> reheight_shape(
    const npu_ir_common::TensorShape& shape, std::size_t element_size);
// Each slice of a lowered activation continued with the rows of its
// neighbour below (`valid_slice_height` above the slice height) or above,
// in slices of the output's height; the last slice's added rows hold the
// zero point, the others' raw 0.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_parallelogram_copy(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Each slice's valid rows (at an offset growing or shrinking by slice) moved
// to its top and the slices cut to the output's height.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_parallelogram_slice(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// Per output channel [left shift, multiplier, right shift] from the signed
// shifts and multipliers of a convolution's requantisation (the shorter
// list sets the count; a right shift is negated in eight bits).
std::vector<std::array<std::int32_t, 3>> requant_triples(std::span<const std::int8_t> shifts,
                                                         std::span<const std::int32_t> multipliers);
// A lowered Int32 bias followed, along its Height axis, by each output
// channel's requantisation triple (one filter scale serves all channels),
// laid out like the bias; no filter scales is an error.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_annotate_bias(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
