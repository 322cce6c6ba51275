// Tagged shapes and their axis operations.
#include "npu-ir-common/src/shape/tagged_shape.h"

#include <optional>

#include <fmt/format.h>

#include "npu-ir-common/src/shape/shape_table.h"
#include "npu-utils/src/checked.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

// Reshapes an ordered list of tagged sizes in place. Splits and tilings write the outer part over
// the old axis and insert the inner part right after it, while merges put one axis with the
// product of the sizes where several stood. split_by_alignment looks for its cut from the
// innermost axis outward and leaves the cutting to split_axis. Operations that return an error
// test before they change the list. The product taken here stops when it leaves 64 bits.
std::uint64_t TaggedShape::volume() const {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(axes_.size());
  for (const auto& a : axes_) sizes.push_back(a.size);
  return npu_utils::product_or_stop(npu_utils::product_or_none<std::uint64_t>(sizes));
}

std::vector<AxisTag> TaggedShape::tags() const {
  std::vector<AxisTag> out;
  out.reserve(axes_.size());
  for (const auto& a : axes_) out.push_back(a.tag);
  return out;
}

npu_utils::Result<void> TaggedShape::split_axis(std::size_t axis_index, std::uint64_t inner_size) {
  auto invalid = [&] {
    return npu_utils::fail("split (axis_index: {}, inner_size: {}) is not valid on shape({})",
                           axis_index, inner_size, npu_utils::debug(*this));
  };
  if (axis_index >= axes_.size()) return invalid();
  AxisTagSize& a = axes_[axis_index];
  // The index is tested first because this remainder stops on an inner_size of 0. Size 12 with
  // inner_size 5 leaves 2 and is refused.
  if (npu_utils::checked_rem(a.size, inner_size) != 0) return invalid();
  auto [outer_tag, inner_tag] = a.tag.split(inner_size);
  AxisTagSize inner{std::move(inner_tag), inner_size};
  // Written before the insert below, which may reallocate the list and leave `a` dangling.
  a = AxisTagSize{std::move(outer_tag), a.size / inner_size};
  axes_.insert(axes_.begin() + static_cast<std::ptrdiff_t>(axis_index) + 1, std::move(inner));
  return {};
}

npu_utils::Result<void> TaggedShape::remove_axis(const AxisTag& tag) {
  const std::optional<std::size_t> position = axis_position_by_tag(axes_, tag);
  if (!position) return npu_utils::fail("invalid index");
  axes_.erase(axes_.begin() + static_cast<std::ptrdiff_t>(*position));
  return {};
}

void TaggedShape::merge_all_axes(AxisTag tag, bool force) {
  if (axes_.size() >= 2 || (axes_.size() == 1 && force)) {
    // Taken before the assignment, since volume() reads the axes being replaced.
    const std::uint64_t v = volume();
    axes_ = {AxisTagSize{std::move(tag), v}};
  }
}

void TaggedShape::merge_axis_range(std::size_t begin, std::size_t end, AxisTag tag) {
  NPU_ENSURE(begin <= end && end <= axes_.size(), "range out of bounds");
  std::uint64_t v = 1;
  for (std::size_t i = begin; i < end; ++i) v *= axes_[i].size;
  axes_.erase(axes_.begin() + static_cast<std::ptrdiff_t>(begin),
              axes_.begin() + static_cast<std::ptrdiff_t>(end));
  axes_.insert(axes_.begin() + static_cast<std::ptrdiff_t>(begin), AxisTagSize{std::move(tag), v});
}

void TaggedShape::tile_axis(std::size_t index, std::uint64_t factor) {
  NPU_ENSURE(index < axes_.size(), "index out of bounds");
  AxisTagSize& a = axes_[index];
  // Rounds up, so the result can hold more than the axis did: size 10 with factor 4 gives 13 / 4 =
  // 3 outer steps of 4, 12 places.
  const std::uint64_t outer_size = npu_utils::checked_div(a.size + factor - 1, factor);
  auto [outer_tag, inner_tag] = a.tag.split(factor);
  a = AxisTagSize{std::move(outer_tag), outer_size};
  axes_.insert(axes_.begin() + static_cast<std::ptrdiff_t>(index) + 1,
               AxisTagSize{std::move(inner_tag), factor});
}

// Sizes [8, 6] with alignment 12: 6 is no multiple, 8 x 6 = 48 is, and d = 48 / 12 = 4. Axis 0
// splits into 4 and 2, and 1 is returned, where the block 2 x 6 = 12 begins.
npu_utils::Result<std::size_t> TaggedShape::split_by_alignment(std::uint64_t alignment) {
  if (!axes_.empty() && alignment == 0) npu_utils::invariant_failed(npu_utils::kRemainderByZero);
  std::uint64_t product = 1;
  std::optional<std::size_t> found;
  for (std::size_t k = axes_.size(); k-- > 0;) {
    product *= axes_[k].size;
    if (npu_utils::checked_rem(product, alignment) == 0) {
      found = k;
      break;
    }
  }
  if (!found) return npu_utils::fail("can't find axis aligned to {}", alignment);
  const std::size_t k = *found;
  const std::uint64_t f = axes_[k].size;
  const std::uint64_t d = npu_utils::checked_div(product, alignment);
  if (npu_utils::checked_rem(f, d) != 0) return npu_utils::fail("can't perform split_by_alignment");
  // The axes from k inward already multiply to exactly the alignment, so nothing is split.
  if (d == 1) return k;
  // Cannot fail here: d divides f, so f / d divides f as well.
  TRY(split_axis(k, f / d));
  return k + 1;
}

std::string to_string(const TaggedShape& s) {
  std::string out = "[";
  for (std::size_t i = 0; i < s.ndim(); ++i) {
    if (i != 0) out += ", ";
    out += to_string(s.axes()[i]);
  }
  return out + "]";
}

std::string tag_size_table(const std::vector<AxisTagSize>& entries) {
  ShapeTable t;
  for (const auto& a : entries) t.add_column({to_string(a.tag), fmt::format("{}", a.size)});
  return t.render();
}

void debug_fmt(npu_utils::Formatter& f, const TaggedShape& s) {
  if (f.alternate()) {
    f.write(tag_size_table(s.axes()));
    return;
  }
  npu_utils::DebugTuple(f, "TaggedShape").field(s.axes()).finish();
}

}  // namespace npu_ir_common
