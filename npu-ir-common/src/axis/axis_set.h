// `AxisSet`: an insertion-ordered set of axes, the type of every fixed axis
// order and of the axis list a shape reports. Two sets are the same order
// when they hold the same axes at the same positions.
#pragma once

#include <bitset>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/axis/axis.h"

namespace npu_ir_common {

class AxisSizeMap;

class AxisSet {
 public:
  AxisSet() = default;
  AxisSet(std::initializer_list<Axis> axes)
      : AxisSet(from_axes(std::span(axes.begin(), axes.size()))) {}

  // The axes in list order; a repeated axis keeps its first position.
  static AxisSet from_axes(std::span<const Axis> axes);
  // The axes of `source` at the given positions, in that order: result[k] =
  // source[positions[k]] (a repeated position adds nothing). A position past
  // the end stops with "called `Option::unwrap()` on a `None` value"; callers
  // pass positions they have checked against the source.
  static AxisSet from_positions(std::span<const std::size_t> positions, const AxisSet& source);
  // The axes of the map's entries, in entry order.
  static AxisSet from_axis_size_map(const AxisSizeMap& map);

  // Adds an axis at the end; an axis already present keeps its position and
  // the result is false.
  bool insert(Axis a);
  bool contains(Axis a) const { return present_.test(axis_code(a)); }
  // The position of an axis, or nothing.
  std::optional<std::size_t> position_of(Axis a) const;
  // Removes an axis, keeping the order of the others; false when absent.
  bool remove(Axis a);

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  // The axis at a position; a position past the end stops the operation.
  Axis at(std::size_t position) const;
  std::span<const Axis> axes() const { return order_; }
  auto begin() const { return order_.begin(); }
  auto end() const { return order_.end(); }

  // Same number of axes and the same axis at every position.
  friend bool operator==(const AxisSet& a, const AxisSet& b) { return a.order_ == b.order_; }

 private:
  std::vector<Axis> order_;
  std::bitset<kAxisCount> present_;
};

// "[N,H,W,C]": the letters joined by "," without spaces.
std::string to_string(const AxisSet& s);
// "{Batch, Height}".
void debug_fmt(npu_utils::Formatter& f, const AxisSet& s);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::AxisSet> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::AxisSet& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(s), ctx);
  }
};
