// `Projection`: one of the three axis lists of a projection shape as the
// tensor-unit records carry it: axes with sizes, element strides and tags,
// and a base offset. Held as a strided shape, whose compact form it prints.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-utils/src/printed.h"

namespace npu_ir {

struct Projection {
  // The axes and, as the offset, the base.
  npu_ir_common::StridedShape strided;

  Projection() = default;
  explicit Projection(npu_ir_common::StridedShape s) : strided(std::move(s)) {}

  const std::vector<npu_ir_common::AxisTagSizeStride>& axes() const { return strided.axes(); }
  std::int64_t base() const { return strided.offset(); }

  friend bool operator==(const Projection&, const Projection&) = default;
};

// The compact strided form: "base: 0, [H=4:8, W=8:1]".
void debug_fmt(npu_utils::Formatter& f, const Projection& p);

}  // namespace npu_ir
