// The axis vocabulary of labeled shapes: the ten `Axis` labels (plain and
// outer halves), their letters and long names, parsing from label texts, and
// `AxisIndex`, the one-byte position of an axis within one shape.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

// Stored in one byte; the code is the value in every table. An outer axis is
// the outer part of a split axis: its code is the plain axis's code plus 5.
enum class Axis : std::uint8_t {
  Width = 0,
  Height = 1,
  Channel = 2,
  Batch = 3,
  Group = 4,
  WidthOuter = 5,
  HeightOuter = 6,
  ChannelOuter = 7,
  BatchOuter = 8,
  GroupOuter = 9,
};

inline constexpr std::size_t kAxisCount = 10;

// Every axis, in code order.
inline constexpr std::array<Axis, kAxisCount> kAllAxes = {
    Axis::Width,      Axis::Height,      Axis::Channel,      Axis::Batch,      Axis::Group,
    Axis::WidthOuter, Axis::HeightOuter, Axis::ChannelOuter, Axis::BatchOuter, Axis::GroupOuter,
};

constexpr std::uint8_t axis_code(Axis a) {
  return static_cast<std::uint8_t>(a);
}
constexpr bool is_outer_axis(Axis a) {
  return axis_code(a) >= 5;
}
// The plain axis of an outer axis; a plain axis is its own plain form.
constexpr Axis plain_axis(Axis a) {
  return is_outer_axis(a) ? static_cast<Axis>(axis_code(a) - 5) : a;
}
// The outer axis of a plain axis; an outer axis is its own outer form.
constexpr Axis outer_axis(Axis a) {
  return is_outer_axis(a) ? a : static_cast<Axis>(axis_code(a) + 5);
}

// The printed form: "W", "H", "C", "N", "G", "Wo", "Ho", "Co", "No", "Go".
std::string_view axis_letter(Axis a);
// The diagnostic form: the long variant name ("Width", "HeightOuter", ...).
std::string_view axis_name(Axis a);

// Parses an axis letter or a split label ("H/o", "H/i", "C/o", "C/i"); "G"
// reads as GroupOuter, and no text reads as Group. Fails with
// "Invalid axis string: <text>".
[[nodiscard]] npu_utils::Result<Axis> parse_axis(std::string_view text);

inline void debug_fmt(npu_utils::Formatter& f, Axis a) {
  f.write(axis_name(a));
}

// Position of an axis within the axis list of one shape (at most 256 axes).
class AxisIndex {
 public:
  constexpr AxisIndex() = default;
  constexpr explicit AxisIndex(std::uint8_t value) : value_(value) {}

  // A position from a wider count; positions above 255 are refused rather
  // than reduced to their low byte.
  [[nodiscard]] static npu_utils::Result<AxisIndex> from_position(std::uint64_t position);

  constexpr std::uint8_t value() const { return value_; }
  constexpr std::size_t position() const { return value_; }

  friend constexpr bool operator==(AxisIndex, AxisIndex) = default;
  friend constexpr auto operator<=>(AxisIndex, AxisIndex) = default;
  friend constexpr bool operator==(AxisIndex a, std::uint64_t b) { return a.value_ == b; }
  friend constexpr std::strong_ordering operator<=>(AxisIndex a, std::uint64_t b) {
    return std::uint64_t{a.value_} <=> b;
  }

 private:
  std::uint8_t value_ = 0;
};

// "AxisIndex(3)".
void debug_fmt(npu_utils::Formatter& f, AxisIndex i);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::Axis> : fmt::formatter<std::string_view> {
  auto format(npu_ir_common::Axis a, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::axis_letter(a), ctx);
  }
};

template <>
struct fmt::formatter<npu_ir_common::AxisIndex> : fmt::formatter<unsigned> {
  auto format(npu_ir_common::AxisIndex i, fmt::format_context& ctx) const {
    return fmt::formatter<unsigned>::format(i.value(), ctx);
  }
};
