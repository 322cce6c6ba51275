// `AxisInfo`: what one output axis of a commit stands for: a `Leaf` (an
// input axis, with the position it comes from) or a `Merged` axis (two
// positions whose sizes multiply). The tag and size come first in a leaf
// and last in a merged axis, as they are encoded.
#pragma once

#include <cstdint>
#include <variant>

#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-utils/src/printed.h"
#include "npu-utils/src/value_copies.h"

namespace npu_ir {

struct AxisInfoLeaf {
  npu_ir_common::AxisTagSize axis_tag_size;
  std::uint64_t origin = 0;
  friend bool operator==(const AxisInfoLeaf&, const AxisInfoLeaf&) = default;
};

struct AxisInfoMerged {
  std::uint64_t outer = 0;
  std::uint64_t inner = 0;
  npu_ir_common::AxisTagSize axis_tag_size;
  friend bool operator==(const AxisInfoMerged&, const AxisInfoMerged&) = default;
};

// Alternatives in encoded order: 0 Leaf, 1 Merged.
struct AxisInfo : std::variant<AxisInfoLeaf, AxisInfoMerged> {
  NPU_COPIES_OUT_OF_LINE(AxisInfo);
  using variant::variant;
  using Leaf = AxisInfoLeaf;
  using Merged = AxisInfoMerged;
  friend bool operator==(const AxisInfo&, const AxisInfo&) = default;
};

// `Leaf { axis_tag_size: .., origin: 3 }`, `Merged { outer: 1, inner: 2,
// axis_tag_size: .. }`.
void debug_fmt(npu_utils::Formatter& f, const AxisInfo& a);

}  // namespace npu_ir
