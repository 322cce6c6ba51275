// Operations over lists of tagged axis entries: the tag-wise minimum of two
// sorted lists, grouping by base label, folding runs of equal tags, and the
// conversion of signed strides for code that indexes memory.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

// Both lists in ascending tag order, walked together like a merge: equal
// tags give the left tag with the smaller size; a tag without an equal
// partner fails with "invalid axis match".
[[nodiscard]] npu_utils::Result<std::vector<AxisTagSize>> merge_sizes_by_tag(
    std::span<const AxisTagSize> left, std::span<const AxisTagSize> right);

// Entries keyed by the base label of their tag (text before the first "/"),
// each list in input order. A `None` tag stops the operation (callers check
// that every axis is labeled first).
std::map<std::string, std::vector<const AxisTagSizeStride*>> group_by_base_label(
    std::span<const AxisTagSizeStride> entries);

// Each maximal run of consecutive entries with equal tags becomes one entry:
// the run's tag and the product of its sizes (an overflowing product stops
// the operation). Strided entries keep the stride of the run's first entry.
std::vector<AxisTagSize> merge_equal_tag_runs(std::span<const AxisTagSize> entries);
std::vector<AxisTagSizeStride> merge_equal_tag_runs(std::span<const AxisTagSizeStride> entries);

// The strides as unsigned values; the first negative one fails with
// "Only supports stride >= 0, but got <stride>".
[[nodiscard]] npu_utils::Result<std::vector<std::uint64_t>> to_unsigned_strides(
    std::span<const std::int64_t> strides);

}  // namespace npu_ir_common
