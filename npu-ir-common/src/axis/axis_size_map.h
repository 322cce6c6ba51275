// `AxisSizeMap`: the insertion-ordered map from axis to size at the core of
// labeled and lowered shapes. Its order is the shape's axis order, so two
// maps are equal only with the same entries in the same order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/axis/axis.h"
#include "npu-ir-common/src/axis/axis_set.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

class AxisSizeMap {
 public:
  using Entry = std::pair<Axis, std::uint64_t>;

  AxisSizeMap() { slot_.fill(kAbsent); }

  // Pairs the set's axes with the sizes one to one, in order; the surplus of
  // the longer sequence is ignored.
  static AxisSizeMap from_axes_and_sizes(const AxisSet& axes, std::span<const std::uint64_t> sizes);
  // The pairs in order; a repeated axis keeps its first position and takes
  // the later size.
  static AxisSizeMap from_pairs(std::span<const Entry> pairs);
  static AxisSizeMap from_pairs(std::initializer_list<Entry> pairs) {
    return from_pairs(std::span<const Entry>(pairs.begin(), pairs.size()));
  }

  // Sets the size of an axis: an axis already present keeps its position.
  void insert(Axis a, std::uint64_t size);
  // Removes an axis, keeping the order of the others; its size, or nothing.
  std::optional<std::uint64_t> remove(Axis a);

  bool contains(Axis a) const { return slot_[axis_code(a)] != kAbsent; }
  std::size_t len() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The size of an axis the caller knows is present (absence stops the
  // operation).
  std::uint64_t operator[](Axis a) const;
  std::uint64_t& operator[](Axis a);
  // The size, or the error "axis <letter> does not exist.".
  [[nodiscard]] npu_utils::Result<std::uint64_t> size(Axis a) const;
  // The size for writing, or the error "<Name> does not exist in <map>.".
  [[nodiscard]] npu_utils::Result<std::uint64_t*> size_mut(Axis a);
  // The position, or the error "<Name> does not exist in <map>.".
  [[nodiscard]] npu_utils::Result<AxisIndex> position(Axis a) const;
  // The position of an axis the caller knows is present.
  std::size_t index_of(Axis a) const;
  // The size or axis of the entry at a position (past the end stops).
  std::uint64_t size_at(std::size_t position) const;
  Axis axis_at(std::size_t position) const;

  // Size shortcuts: "axis W does not exist." and so on when absent.
  [[nodiscard]] npu_utils::Result<std::uint64_t> width() const { return size(Axis::Width); }
  [[nodiscard]] npu_utils::Result<std::uint64_t> height() const { return size(Axis::Height); }
  [[nodiscard]] npu_utils::Result<std::uint64_t> channel() const { return size(Axis::Channel); }
  [[nodiscard]] npu_utils::Result<std::uint64_t> batch() const { return size(Axis::Batch); }

  AxisSet axes() const;
  std::vector<std::uint64_t> sizes() const;
  // The product of the sizes (1 when empty); an overflowing product stops.
  std::uint64_t volume() const;
  // The same for sizes read from outside: "attempt to multiply with
  // overflow" as an error.
  [[nodiscard]] npu_utils::Result<std::uint64_t> try_volume() const;
  std::span<const Entry> entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // The same entries in the order of `axes`: "<map> cannot be transposed
  // <axes>" when the counts differ, "axis <letter> does not exist." for an
  // axis of the set that the map lacks.
  [[nodiscard]] npu_utils::Result<AxisSizeMap> transpose(const AxisSet& axes) const;
  // As transpose, replacing this map on success; unchanged on error.
  [[nodiscard]] npu_utils::Result<void> transpose_in_place(const AxisSet& axes);

  // The axis-wise minimum of two maps holding the same axes, in axis-code
  // order; "invalid axis match" otherwise.
  [[nodiscard]] static npu_utils::Result<AxisSizeMap> min(const AxisSizeMap& left,
                                                          const AxisSizeMap& right);

  friend bool operator==(const AxisSizeMap& a, const AxisSizeMap& b) {
    return a.entries_ == b.entries_;
  }

 private:
  static constexpr std::uint8_t kAbsent = 0xff;
  void reindex();

  std::vector<Entry> entries_;
  std::array<std::uint8_t, kAxisCount> slot_;
};

// Both lists sorted by axis code (ties by size) and of equal length (else
// the operation stops); walked in lockstep, the same axis at each step (else
// "invalid axis match"); the result holds each axis with the smaller size.
[[nodiscard]] npu_utils::Result<AxisSizeMap> merge_sizes_by_axis(
    std::span<const AxisSizeMap::Entry> left, std::span<const AxisSizeMap::Entry> right);

// The positions that reorder `target` into `other`: entry i is the position
// in `target` of the i-th axis of `other`. Fails with "target axis_map(<t>) is
// not compatible with <o>." when the two sets hold different axes.
[[nodiscard]] npu_utils::Result<std::vector<std::size_t>> check_compatible(const AxisSet& target,
                                                                           const AxisSet& other);

// "[NxHxWxC] 1x224x224x3"; an empty map prints "[] ".
std::string to_string(const AxisSizeMap& m);
// "AxisSizeMap { inner: {Batch: 1, Height: 224} }".
void debug_fmt(npu_utils::Formatter& f, const AxisSizeMap& m);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::AxisSizeMap> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::AxisSizeMap& m, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(m), ctx);
  }
};
