// The callers' forms of a padding turned into `PadRequest` lists: pairs in
// axis order, current and target sizes, and (tag, offset, length) records
// placed inside the axes of a reference shape.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-ir-common/src/tensor/axis_requests.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

// Pair i of (before, after) pairs in axis order pads axis i.
[[nodiscard]] npu_utils::Result<std::vector<PadRequest>> pad_requests_from_pairs(
    std::span<const std::pair<std::int64_t, std::int64_t>> pairs);

// Every axis grows (or shrinks) at its end from its current to its target
// size; the lists must be equally long.
[[nodiscard]] npu_utils::Result<std::vector<PadRequest>> pad_requests_to_sizes(
    std::span<const std::uint64_t> current, std::span<const std::uint64_t> target);

// `length` elements that sit at `offset` inside the reference's axis of the
// same tag: the axis at the tag's position in the reference
// (AxisTag::is_in_shape) gets `offset` before and the rest of the
// reference's size after. A tag the reference lacks ("{tag} does not exist
// in {reference}.") or a run past the reference's size is an error.
struct TagPlacement {
  AxisTag tag;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
[[nodiscard]] npu_utils::Result<std::vector<PadRequest>> pad_requests_within(
    std::span<const TagPlacement> placements, const BufferShape& reference);

}  // namespace npu_ir_common
