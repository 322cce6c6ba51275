// Insertion-ordered axis set: a short vector for the order plus a ten-bit
// membership mask (there are only ten axes).
#include "npu-ir-common/src/axis/axis_set.h"

#include <algorithm>

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

AxisSet AxisSet::from_axes(std::span<const Axis> axes) {
  AxisSet s;
  for (Axis a : axes) s.insert(a);
  return s;
}

// Repeated positions are dropped by insert, so the result can be shorter than the position list:
// from [N,H,W,C], the positions 3, 0, 3 give [C,N].
AxisSet AxisSet::from_positions(std::span<const std::size_t> positions, const AxisSet& source) {
  AxisSet s;
  s.order_.reserve(positions.size());
  for (std::size_t p : positions) {
    if (p >= source.size())
      npu_utils::invariant_failed("called `Option::unwrap()` on a `None` value");
    s.insert(source.order_[p]);
  }
  return s;
}

// The mask answers membership and the vector holds the order, so both must change together, here
// and in remove. Testing the mask first keeps each axis in the vector at most once.
bool AxisSet::insert(Axis a) {
  if (contains(a)) return false;
  present_.set(axis_code(a));
  order_.push_back(a);
  return true;
}

std::optional<std::size_t> AxisSet::position_of(Axis a) const {
  if (!contains(a)) return std::nullopt;
  // The mask has already shown that the axis is present, so the search finds it and the difference
  // is a valid position.
  return static_cast<std::size_t>(std::find(order_.begin(), order_.end(), a) - order_.begin());
}

bool AxisSet::remove(Axis a) {
  if (!contains(a)) return false;
  present_.reset(axis_code(a));
  // Erasing shifts the later axes down by one, so positions obtained earlier may no longer match.
  order_.erase(std::find(order_.begin(), order_.end(), a));
  return true;
}

Axis AxisSet::at(std::size_t position) const {
  if (position >= order_.size()) {
    npu_utils::invariant_failed(fmt::format(
        "index out of bounds: the len is {} but the index is {}", order_.size(), position));
  }
  return order_[position];
}

std::string to_string(const AxisSet& s) {
  std::string out = "[";
  bool first = true;
  for (Axis a : s) {
    if (!first) out += ",";
    out += axis_letter(a);
    first = false;
  }
  out += "]";
  return out;
}

void debug_fmt(npu_utils::Formatter& f, const AxisSet& s) {
  npu_utils::DebugList(f, "{", "}").entries(s).finish();
}

}  // namespace npu_ir_common
