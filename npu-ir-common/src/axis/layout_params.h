// Parameter records of window operators and layout changes: four-sided
// `Padding`, per-axis `GeneralPadding`, `HeightWidth` pairs (kernel, stride,
// dilation), the output range `Clipping` and the `PadValue` choice.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_ir_common {

// Fields in declared (and encoded) order: top, left, bottom, right.
struct Padding {
  std::uint64_t top = 0;
  std::uint64_t left = 0;
  std::uint64_t bottom = 0;
  std::uint64_t right = 0;

  static Padding uniform(std::uint64_t v) { return {v, v, v, v}; }
  friend bool operator==(const Padding&, const Padding&) = default;
};

struct GeneralPadding {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  friend bool operator==(const GeneralPadding&, const GeneralPadding&) = default;
};

struct HeightWidth {
  std::uint64_t height = 0;
  std::uint64_t width = 0;

  static HeightWidth one() { return {1, 1}; }
  friend bool operator==(const HeightWidth&, const HeightWidth&) = default;
};

struct Clipping {
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();

  static Clipping unbounded() { return {}; }
  // Exactly minus infinity to plus infinity (a NaN field gives false).
  bool is_unbounded() const {
    return min == -std::numeric_limits<double>::infinity() &&
           max == std::numeric_limits<double>::infinity();
  }
  friend bool operator==(const Clipping&, const Clipping&) = default;
};

enum class PadValue : std::uint8_t { Zero = 0, Min = 1 };

// "(H: 1, W: 1)".
std::string to_string(const HeightWidth& hw);
// "(Min: -inf, Max: inf)".
std::string to_string(const Clipping& c);

void debug_fmt(npu_utils::Formatter& f, const Padding& p);
void debug_fmt(npu_utils::Formatter& f, const GeneralPadding& p);
void debug_fmt(npu_utils::Formatter& f, const HeightWidth& hw);
void debug_fmt(npu_utils::Formatter& f, const Clipping& c);
void debug_fmt(npu_utils::Formatter& f, PadValue v);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::HeightWidth> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::HeightWidth& hw, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(hw), ctx);
  }
};

template <>
struct fmt::formatter<npu_ir_common::Clipping> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::Clipping& c, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(c), ctx);
  }
};
