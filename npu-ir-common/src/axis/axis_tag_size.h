// The tagged axis entries of device-layout shapes: `AxisTagSize` (tag, size)
// and `AxisTagSizeStride` (tag, size, signed stride in elements), their
// printed forms and the in-place entry operations (split, tile, align, slide,
// merge).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

struct AxisTagSizeStride;

struct AxisTagSize {
  AxisTag tag;
  std::uint64_t size = 0;

  // A `Label` tag holding an owned copy of the text.
  static AxisTagSize from_label_text(std::string_view text, std::uint64_t size) {
    return {AxisTag::label_owned(std::string(text)), size};
  }
  // The same tag and size with stride 0.
  AxisTagSizeStride to_strided() const;

  // Exact split by an inner size k: when k divides the size the entry becomes
  // the inner axis (k, inner tag) and the outer axis (size / k, outer tag) is
  // returned; otherwise nothing changes. k = 0 stops the operation.
  std::optional<AxisTagSize> split_exact(std::uint64_t k);
  // Split rounded up: the entry becomes (k, inner tag) and the outer axis
  // (ceil(size / k), outer tag) is returned. k = 0 stops the operation.
  AxisTagSize split_ceil(std::uint64_t k);

  friend bool operator==(const AxisTagSize&, const AxisTagSize&) = default;
};

// Positions [begin, end) of one axis. Callers compute begin as a signed
// value; a negative begin is out of range.
struct AxisRange {
  std::int64_t begin = 0;
  std::uint64_t end = 0;

  // The closed range [first, last].
  static AxisRange closed(std::int64_t first, std::int64_t last) {
    return {first, static_cast<std::uint64_t>(last) + 1};
  }
};

struct AxisTagSizeStride {
  AxisTag tag;
  std::uint64_t size = 0;
  std::int64_t stride = 0;

  static AxisTagSizeStride untagged(std::uint64_t size) { return {AxisTag(), size, 0}; }
  static AxisTagSizeStride from_tag_size(const AxisTagSize& e) { return {e.tag, e.size, 0}; }
  AxisTagSize to_tag_size() const { return {tag, size}; }

  // Tiles by `factor`: the stride is multiplied by it and the size becomes
  // ceil(size / factor); returns (size + factor - 1) mod factor of the old
  // size. A zero factor, a factor above the signed 64-bit range or an
  // overflowing stride stops the operation.
  std::uint64_t tile(std::uint64_t factor);
  // Restricts the axis to `range` and returns the change of the base offset,
  // begin x stride. Stops with "assertion failed: begin < self.size()" or
  // "assertion failed: end != 0 && end <= self.size()" (checked in this
  // order, before any change); an end before begin stops as well.
  std::int64_t narrow(AxisRange range);
  // The checks of narrow as errors, without changing the axis: the new size
  // and the change of the base offset.
  [[nodiscard]] npu_utils::Result<std::pair<std::uint64_t, std::int64_t>> narrowed(
      AxisRange range) const;
  // Splits by inner size k, rounding up: the entry becomes {inner tag, k,
  // stride}; returns the outer entry {outer tag, ceil(size / k), k * stride}
  // and the remainder (size + k - 1) mod k. Size 0, k = 0, k above the signed
  // 64-bit range or an overflowing stride stops the operation.
  std::pair<AxisTagSizeStride, std::uint64_t> split(std::uint64_t k);
  // As split, but only when k divides the size (and the outer stride fits);
  // otherwise nothing changes and nothing is returned.
  std::optional<AxisTagSizeStride> split_exact(std::uint64_t k);
  // Rounds the size up to a multiple of f; f = 0 stops the operation.
  void align_size(std::uint64_t f);
  // A sliding window of w: the entry becomes the window positions {positions,
  // size - w + 1, stride} and the window axis {window, w, stride} is returned.
  // A window larger than size + 1 stops the operation.
  AxisTagSizeStride slide(std::uint64_t w, AxisTag positions, AxisTag window);
  // Whether `outer` and `inner` can become one axis, and the merged size.
  static std::pair<bool, std::uint64_t> can_merge(const AxisTagSizeStride& outer,
                                                  const AxisTagSizeStride& inner);
  // Merges `outer` into this inner entry when can_merge holds; the caller
  // then removes `outer`. Returns whether it merged.
  bool merge_outer(const AxisTagSizeStride& outer);

  friend bool operator==(const AxisTagSizeStride&, const AxisTagSizeStride&) = default;
};

// "H_16=14".
std::string to_string(const AxisTagSize& e);
// Long form "H=(size: 14, stride: -2)".
std::string to_string(const AxisTagSizeStride& e);
// Compact form "H=14:-2".
std::string compact_form(const AxisTagSizeStride& e);

void debug_fmt(npu_utils::Formatter& f, const AxisTagSize& e);
void debug_fmt(npu_utils::Formatter& f, const AxisTagSizeStride& e);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::AxisTagSize> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::AxisTagSize& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(e), ctx);
  }
};

template <>
struct fmt::formatter<npu_ir_common::AxisTagSizeStride> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::AxisTagSizeStride& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(e), ctx);
  }
};
