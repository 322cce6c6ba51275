// `TaggedShape`: an ordered list of tagged axes (tag and size) without any
// layout, used by the tensor-unit models to describe register and buffer
// contents, with the axis operations that reshape it step by step.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

class TaggedShape {
 public:
  TaggedShape() = default;
  explicit TaggedShape(std::vector<AxisTagSize> axes) : axes_(std::move(axes)) {}

  const std::vector<AxisTagSize>& axes() const { return axes_; }
  std::vector<AxisTagSize>& axes_mut() { return axes_; }
  std::size_t ndim() const { return axes_.size(); }
  // Product of the sizes; 1 without axes.
  std::uint64_t volume() const;
  std::vector<AxisTag> tags() const;
  auto begin() const { return axes_.begin(); }
  auto end() const { return axes_.end(); }

  // Splits the axis at `axis_index` into an outer axis (size / inner_size)
  // followed by an inner axis (inner_size). Fails, unchanged, with "split
  // (axis_index: {}, inner_size: {}) is not valid on shape({})" when there
  // is no such axis or inner_size does not divide its size; inner_size 0
  // stops the operation.
  [[nodiscard]] npu_utils::Result<void> split_axis(std::size_t axis_index,
                                                   std::uint64_t inner_size);
  // Removes the first axis whose tag equals `tag`; "invalid index" if none.
  [[nodiscard]] npu_utils::Result<void> remove_axis(const AxisTag& tag);
  // Two or more axes (or one with `force`) become one axis with `tag` and
  // the product of the sizes; otherwise nothing changes.
  void merge_all_axes(AxisTag tag, bool force);
  // Axes [begin, end) become one axis with `tag` and the product of their
  // sizes; an empty range inserts an axis of size 1. A bad range stops.
  void merge_axis_range(std::size_t begin, std::size_t end, AxisTag tag);
  // The axis at `index` becomes an outer axis of ceil(n / factor) and an
  // inner axis of `factor`. A bad index or a zero factor stops.
  void tile_axis(std::size_t index, std::uint64_t factor);
  // Makes the innermost axes form a block of exactly `alignment` elements
  // and returns the position of its first axis. Errors: "can't find axis
  // aligned to {}" and "can't perform split_by_alignment".
  [[nodiscard]] npu_utils::Result<std::size_t> split_by_alignment(std::uint64_t alignment);

  friend bool operator==(const TaggedShape&, const TaggedShape&) = default;

 private:
  std::vector<AxisTagSize> axes_;
};

// "[H=4, W_1=8]".
std::string to_string(const TaggedShape& s);
// `TaggedShape([...])`; the alternate form is a table of tags above sizes.
void debug_fmt(npu_utils::Formatter& f, const TaggedShape& s);
// The two-row table of a list of entries: tags above sizes.
std::string tag_size_table(const std::vector<AxisTagSize>& entries);

}  // namespace npu_ir_common
