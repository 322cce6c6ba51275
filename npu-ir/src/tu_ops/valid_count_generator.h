// The valid-count generator: tells the valid element slots of a buffer
// layout from its padding, by counting the coordinates of the original axes
// each slot stands for, and masks 32-bit buffers by it. The global adder
// tree, the pass evaluation and the local vector reduce tree build one per
// call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-utils/src/error.h"

namespace npu_ir::tu_ops {

enum class BufferAxisKind : std::uint8_t { Partitioning, InSlice, Tail };

// One buffer axis that belongs to an original axis.
struct MappedAxis {
  std::uint64_t index = 0;  // position in its own list
  std::uint64_t size = 0;
  std::uint64_t stride = 0;  // of its LabelStride tag
  BufferAxisKind kind = BufferAxisKind::Partitioning;
  friend bool operator==(const MappedAxis&, const MappedAxis&) = default;
};

// An original axis whose layout has padding: the limit of its coordinates,
// the coordinate slot counting along it and its buffer axes, outermost first.
struct OriginalAxisInfo {
  std::uint64_t size = 0;
  npu_ir_common::AxisTag tag;
  std::uint64_t slot = 0;
  std::vector<MappedAxis> mapped;
  friend bool operator==(const OriginalAxisInfo&, const OriginalAxisInfo&) = default;
};

// The slot of a count axis that counts along no checked original axis.
inline constexpr std::uint64_t kNoSlot = 15;

// One axis of the slot walk.
struct CountAxis {
  std::uint64_t size = 0;
  std::uint64_t factor = 0;  // coordinate step of one position
  std::uint64_t slot = kNoSlot;
  BufferAxisKind kind = BufferAxisKind::Tail;
  friend bool operator==(const CountAxis&, const CountAxis&) = default;
};

// The walk over every element slot of the layout, one flag per slot.
class ValidCountIter {
 public:
  ValidCountIter(std::uint64_t end, std::vector<CountAxis> axes, std::vector<std::uint64_t> limits);
  // The flag of the next slot (true: a valid element), or nothing at the end.
  std::optional<bool> next();
  // The flags of the next slots, as many as `flags` holds or remain, one
  // byte each: the byte of a valid element becomes 1, a padding slot's is
  // left as it is (so a zeroed list receives the flags). Written a run of
  // the innermost count axis at a time: along one axis the coordinate only
  // grows, so a run's valid slots lead. Gives the number of slots walked.
  std::uint64_t mark_valid(std::span<std::uint8_t> flags);
  std::uint64_t remaining() const { return end_ - position_; }

 private:
  std::uint64_t position_ = 0;
  std::uint64_t end_ = 0;
  std::vector<std::uint64_t> counters_;
  std::vector<CountAxis> axes_;
  std::vector<std::uint64_t> limits_;
};

// Appends one word per position of [start, end) to `out`: source word j
// where `counter` addresses a valid element, `fill` elsewhere, advancing the
// counter (digit 0 fastest) once per position. Reserve `out` beforehand:
// nothing else is allocated. A counter with more digits than `axes`, or a
// source shorter than `end`, is a broken invariant of the caller.
void select_valid_words(std::span<std::uint64_t> counter, std::span<const CountAxis> axes,
                        std::span<const std::uint64_t> limits,
                        std::span<const std::uint32_t> source, std::uint32_t fill,
                        std::uint64_t start, std::uint64_t end, std::vector<std::uint32_t>& out);

class ValidCountGenerator {
 public:
  // Analyses the layout against the original axes (list order) and runs
  // verify(); the first failing check is the error.
  [[nodiscard]] static npu_utils::Result<ValidCountGenerator> execute(
      npu_ir_common::BufferShape buffer_shape,
      std::vector<npu_ir_common::AxisTagSize> original_axes);

  [[nodiscard]] npu_utils::Result<void> verify() const;
  ValidCountIter iter() const;
  // Whether a counter state addresses a valid element.
  static bool valid_counts(std::span<const std::uint64_t> counters, std::span<const CountAxis> axes,
                           std::span<const std::uint64_t> limits);
  // The walk's axes, innermost first, neighbours of one slot merged.
  [[nodiscard]] npu_utils::Result<std::vector<CountAxis>> count_axes() const;
  // The size of the original axis of each slot.
  std::vector<std::uint64_t> original_limits() const;
  // The buffer shape with one tail axis, tagged by the original axis that
  // owns the tail.
  npu_ir_common::BufferShape merged_tail_shape() const;
  // One byte per slot of the layout: 1 for a valid element, 0 for padding.
  [[nodiscard]] npu_utils::Result<std::vector<std::uint8_t>> valid_mask() const;
  // A copy of the 4-byte elements of `buffer` (as many as the layout has
  // slots, or fewer) with every padding slot holding `fill`.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> mask_buffer(
      const npu_ir_common::Buffer& buffer, float fill) const;
  [[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> mask_buffer(
      const npu_ir_common::Buffer& buffer, std::int32_t fill) const;

  const npu_ir_common::BufferShape& buffer_shape() const { return buffer_shape_; }
  const std::map<std::string, OriginalAxisInfo>& axis_map() const { return axis_map_; }
  const std::vector<npu_ir_common::AxisTagSize>& original_axes() const { return original_axes_; }

 private:
  // Element slots of the layout: the partitioning and in-slice volumes
  // times the aligned tail volume.
  std::uint64_t slot_count() const;
  npu_utils::Result<npu_ir_common::Buffer> mask_words(const npu_ir_common::Buffer& buffer,
                                                      std::uint32_t fill) const;

  npu_ir_common::BufferShape buffer_shape_;
  std::map<std::string, OriginalAxisInfo> axis_map_;
  std::vector<npu_ir_common::AxisTagSize> original_axes_;
};

}  // namespace npu_ir::tu_ops
