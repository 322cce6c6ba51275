// The element offsets of a strided index space, produced one at a time in
// row-major order (first axis slowest): base + sum of index x stride, with
// wrapping arithmetic. One axis may take its contributions from a table
// instead of index x stride. Memory is proportional to the number of axes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace npu_utils::nd {

class StridedOffsets {
 public:
  StridedOffsets(std::span<const std::uint64_t> sizes, std::span<const std::int64_t> strides,
                 std::int64_t base);
  // As above, but the axis at `table_axis` contributes table[i] instead of
  // i x stride; an index past the table's end stops the walk.
  StridedOffsets(std::span<const std::uint64_t> sizes, std::span<const std::int64_t> strides,
                 std::int64_t base, std::size_t table_axis, std::vector<std::uint16_t> table);

  // The next offset, or nothing when the walk is over.
  std::optional<std::int64_t> next();
  // Offsets not yet produced.
  std::uint64_t remaining() const { return remaining_; }
  // All remaining offsets (for tests and small layouts).
  std::vector<std::int64_t> collect();

 private:
  std::int64_t contribution(std::size_t axis, std::uint64_t index) const;

  std::int64_t base_;
  std::vector<std::uint64_t> sizes_;
  std::vector<std::int64_t> strides_;
  std::vector<std::uint64_t> index_;
  std::optional<std::size_t> table_axis_;
  std::vector<std::uint16_t> table_;
  std::uint64_t remaining_ = 0;
};

}  // namespace npu_utils::nd
