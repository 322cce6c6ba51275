// The per-axis requests of the in-place tensor edits: `AxisSlice` (keep a
// strided run of an axis), `PadRequest` (add or crop positions at both ends
// of an axis) and `AxisMask` (fill the leading and trailing bands of an
// axis), each naming its axis by position.
#pragma once

#include <cstdint>

#include "npu-ir-common/src/axis/axis.h"

namespace npu_ir_common {

// Keeps `size` positions of the axis, the first at `start` (clamped to the
// last position), the next `step` apart; a negative step walks down.
struct AxisSlice {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  AxisIndex axis;
  std::int64_t step = 1;

  friend bool operator==(const AxisSlice&, const AxisSlice&) = default;
};

// Adds `before` positions in front of the axis and `after` behind it; a
// negative amount removes that many positions at that end instead.
struct PadRequest {
  std::int64_t before = 0;
  AxisIndex axis;
  std::int64_t after = 0;

  friend bool operator==(const PadRequest&, const PadRequest&) = default;
};

// The first `leading` positions of the axis take the fill value and the
// kept positions move up by as many; the last `trailing` source positions
// are not kept.
struct AxisMask {
  AxisIndex axis;
  std::uint64_t leading = 0;
  std::uint64_t trailing = 0;

  friend bool operator==(const AxisMask&, const AxisMask&) = default;
};

}  // namespace npu_ir_common
