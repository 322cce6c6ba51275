// Volumes, layouts and edits of buffer shapes.
#include "npu-ir-common/src/shape/buffer_shape.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "npu-ir-common/src/axis/tag_lists.h"
#include "npu-ir-common/src/shape/chip_limits.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/src/shape/shape_table.h"
#include "npu-ir-common/src/shape/size_math.h"
#include "npu-ir-common/src/shape/strided_layout.h"
#include "npu-utils/src/checked.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {

constexpr const char* kAlignmentNotZero = "assertion failed: tail_shape_alignment != 0";

std::optional<std::uint64_t> size_product_or_none(std::span<const AxisTagSize> entries) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(entries.size());
  for (const auto& e : entries) sizes.push_back(e.size);
  return npu_utils::product_or_none<std::uint64_t>(sizes);
}

std::uint64_t size_product(std::span<const AxisTagSize> entries) {
  return npu_utils::product_or_stop(size_product_or_none(entries));
}

std::optional<std::uint64_t> aligned_or_none(std::uint64_t v, std::uint64_t a) {
  if (a == 0) return v;
  const auto end = npu_utils::add_or_none<std::uint64_t>(v, a - 1);
  if (!end) return std::nullopt;
  return *end - *end % a;
}

std::uint64_t aligned(std::uint64_t v, std::uint64_t a) {
  const auto r = aligned_or_none(v, a);
  if (!r) npu_utils::invariant_failed(npu_utils::kAddOverflow);
  return *r;
}

// Row-major strides starting at `inner` for the last entry.
std::vector<AxisTagSizeStride> with_row_major_strides(std::span<const AxisTagSize> entries,
                                                      std::uint64_t inner) {
  const auto products = suffix_products(entries, inner, 0, &AxisTagSize::size);
  const std::size_t n = entries.size();
  std::vector<AxisTagSizeStride> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = {entries[i].tag, entries[i].size, static_cast<std::int64_t>(products[n - 1 - i])};
  }
  return out;
}

std::string list_text(std::span<const AxisTagSize> entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out += ", ";
    out += to_string(entries[i]);
  }
  return out + "]";
}

std::uint64_t tag_stride(const AxisTag& t) {
  return t.stride().value_or(1);
}

// The layout entries not yet searched for one tag: the search takes them
// from the last back to the first.
struct AxisEntrySearch {
  const AxisTag& pattern;
  std::span<const AxisTagSizeStride> unsearched;
};

// The next entry whose tag the pattern's tag is an ancestor of (same label or
// one continued with "/" pieces; a stride pattern only finds stride tags),
// or null when every entry is used up. Each entry looked at is used up.
const AxisTagSizeStride* next_axis_entry_with_tag(AxisEntrySearch& search) {
  while (!search.unsearched.empty()) {
    const AxisTagSizeStride& last = search.unsearched.back();
    search.unsearched = search.unsearched.first(search.unsearched.size() - 1);
    if (search.pattern.is_ancestor_of(last.tag)) return &last;
  }
  return nullptr;
}

}  // namespace

npu_utils::Result<BufferShape> BufferShape::create(std::vector<AxisTagSize> partitioning,
                                                   std::vector<AxisTagSize> in_slice,
                                                   std::vector<AxisTagSize> tail,
                                                   std::uint64_t tail_shape_alignment) {
  BufferShape s(std::move(partitioning), std::move(in_slice), std::move(tail),
                tail_shape_alignment);
  if (auto r = s.check_partitioning_volume(); !r) {
    return std::unexpected(std::move(r).error().context(to_string(s)));
  }
  return s;
}

npu_utils::Result<void> BufferShape::check_partitioning_volume() const {
  return check_partitioning_volume(chip_num_slices());
}

npu_utils::Result<void> BufferShape::check_partitioning_volume(std::uint64_t num_slices) const {
  if (partitioning_volume(partitioning_) != num_slices)
    return npu_utils::fail("invalid partitioning shape volume");
  return {};
}

const AxisTagSize& BufferShape::axis(std::size_t position) const {
  return const_cast<BufferShape*>(this)->axis_mut(position);
}

AxisTagSize& BufferShape::axis_mut(std::size_t position) {
  if (position < partitioning_.size()) return partitioning_[position];
  position -= partitioning_.size();
  if (position < in_slice_.size()) return in_slice_[position];
  position -= in_slice_.size();
  if (position < tail_.size()) return tail_[position];
  npu_utils::invariant_failed(
      fmt::format("axis index {} out of range for a buffer shape of {} axes",
                  position + partitioning_.size() + in_slice_.size(), ndim()));
}

std::vector<AxisTagSize> BufferShape::axes() const {
  std::vector<AxisTagSize> out = partitioning_;
  out.insert(out.end(), in_slice_.begin(), in_slice_.end());
  out.insert(out.end(), tail_.begin(), tail_.end());
  return out;
}

std::vector<std::reference_wrapper<const AxisTag>> BufferShape::into_axes() const {
  std::vector<std::reference_wrapper<const AxisTag>> out;
  out.reserve(ndim());
  for (const auto* list : {&partitioning_, &in_slice_, &tail_})
    for (const AxisTagSize& e : *list) out.emplace_back(e.tag);
  return out;
}

std::vector<AxisTagSize> BufferShape::permuted_axes(
    std::span<const std::uint64_t> positions) const {
  std::vector<AxisTagSize> out;
  out.reserve(positions.size());
  for (std::uint64_t p : positions) out.push_back(axis(AxisIndex(static_cast<std::uint8_t>(p))));
  return out;
}

std::vector<AxisTagSize> BufferShape::slice_axes() const {
  std::vector<AxisTagSize> out = in_slice_;
  out.insert(out.end(), tail_.begin(), tail_.end());
  return out;
}

std::vector<std::uint64_t> BufferShape::sizes() const {
  std::vector<std::uint64_t> out;
  for (const auto& e : axes()) out.push_back(e.size);
  return out;
}

std::uint64_t BufferShape::volume() const {
  std::vector<AxisTagSize> all = axes();
  return size_product(all);
}

std::uint64_t BufferShape::tail_volume() const {
  return size_product(tail_);
}

std::uint64_t BufferShape::aligned_tail_volume() const {
  return aligned(tail_volume(), alignment_);
}

std::uint64_t BufferShape::slice_volume() const {
  return npu_utils::checked_mul(size_product(in_slice_), aligned_tail_volume());
}

std::optional<std::uint64_t> BufferShape::checked_aligned_volume() const {
  const auto in_slice = size_product_or_none(in_slice_);
  const auto tail = size_product_or_none(tail_);
  const auto aligned_tail = tail ? aligned_or_none(*tail, alignment_) : std::nullopt;
  if (in_slice == 0u || aligned_tail == 0u) return 0;
  if (!in_slice || !aligned_tail) return std::nullopt;
  std::vector<std::uint64_t> factors{*in_slice, *aligned_tail};
  for (const auto& e : partitioning_) {
    // Sizes beyond 2^63 have no power of two above them in 64 bits.
    if (e.size > (std::uint64_t{1} << 63)) return std::nullopt;
    factors.push_back(round_up_to_power_of_two(e.size));
  }
  return npu_utils::product_or_none<std::uint64_t>(factors);
}

std::optional<std::uint64_t> BufferShape::checked_size_in_bytes(
    const ElementType& element_type) const {
  const auto n = checked_aligned_volume();
  if (!n) return std::nullopt;
  return element_type.checked_bytes_for_elements(*n);
}

std::uint64_t BufferShape::size_in_bytes(const ElementType& element_type) const {
  return npu_utils::product_or_stop(checked_size_in_bytes(element_type));
}

std::uint64_t BufferShape::aligned_volume() const {
  return npu_utils::product_or_stop(checked_aligned_volume());
}

bool BufferShape::has_tail_padding() const {
  return npu_utils::checked_rem(tail_volume(), alignment_) != 0;
}

TaggedShape BufferShape::slice_tagged_shape() const {
  return TaggedShape(slice_axes());
}

const AxisTagSize* BufferShape::axis_by_tag(const AxisTag& tag) const {
  const auto p = tag.is_in_shape(*this);
  return p ? &axis(*p) : nullptr;
}

BufferShape BufferShape::without_unit_axes() const {
  auto keep = [](const std::vector<AxisTagSize>& list) {
    std::vector<AxisTagSize> out;
    for (const auto& e : list) {
      if (e.size > 1) out.push_back(e);
    }
    return out;
  };
  return BufferShape(keep(partitioning_), keep(in_slice_), keep(tail_), alignment_);
}

ProjectionShape BufferShape::into_buffer_projection() const {
  NPU_ENSURE(alignment_ != 0, kAlignmentNotZero);
  auto tail = with_row_major_strides(tail_, 1);
  auto in_slice = with_row_major_strides(in_slice_, aligned_tail_volume());
  // Each partitioning axis spans a power of two of slices.
  const auto products = suffix_products(partitioning_, slice_volume(), 0, [](const AxisTagSize& a) {
    return round_up_to_power_of_two(a.size);
  });
  const std::size_t n = partitioning_.size();
  std::vector<AxisTagSizeStride> partitioning(n);
  for (std::size_t i = 0; i < n; ++i) {
    partitioning[i] = {partitioning_[i].tag, partitioning_[i].size,
                       static_cast<std::int64_t>(products[n - 1 - i])};
  }
  return ProjectionShape(StridedShape(std::move(partitioning)), StridedShape(std::move(in_slice)),
                         StridedShape(std::move(tail)), alignment_);
}

StridedLayout BufferShape::strided_layout() const {
  StridedLayout l = into_buffer_projection().to_strided_shape().strided_layout();
  l.offset = 0;
  return l;
}

StridedShape BufferShape::to_strided_shape() const {
  // As the buffer projection, but the partitioning strides are row-major
  // over the sizes as they are (no rounding to powers of two).
  auto all = with_row_major_strides(partitioning_, slice_volume());
  auto in_slice = with_row_major_strides(in_slice_, aligned_tail_volume());
  auto tail = with_row_major_strides(tail_, 1);
  all.insert(all.end(), in_slice.begin(), in_slice.end());
  all.insert(all.end(), tail.begin(), tail.end());
  return StridedShape(std::move(all));
}

StridedShape BufferShape::slice_strided_shape() const {
  NPU_ENSURE(alignment_ != 0, kAlignmentNotZero);
  auto in_slice = with_row_major_strides(in_slice_, aligned_tail_volume());
  auto tail = with_row_major_strides(tail_, 1);
  in_slice.insert(in_slice.end(), tail.begin(), tail.end());
  return StridedShape(std::move(in_slice));
}

StridedShape BufferShape::in_slice_strided_shape() const {
  return StridedShape(with_row_major_strides(in_slice_, aligned_tail_volume()));
}

npu_utils::Result<ProjectionShape> BufferShape::to_label_projection() const {
  const std::vector<AxisTagSize> all = axes();
  for (const auto& e : all) {
    if (e.tag.is_none()) return npu_utils::fail("all axis should be labeled");
  }
  // Pieces of one source axis share a full label; order them by tag stride,
  // largest first (stable).
  std::map<std::string, std::vector<AxisTagSize>, std::less<>> groups;
  for (const auto& e : all) {
    if (e.size >= 2) groups[std::string(e.tag.label_text())].push_back(e);
  }
  struct Source {
    std::string label;
    std::uint64_t extent;
  };
  std::vector<Source> sources;
  for (auto& [label, pieces] : groups) {
    std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) {
      return tag_stride(a.tag) > tag_stride(b.tag);
    });
    std::uint64_t p = 1;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      if (tag_stride(it->tag) != p) {
        return npu_utils::fail("not supported shape conversion: {}", to_string(*this));
      }
      p *= it->size;
    }
    sources.push_back({label, p});
  }
  std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
    return base_label_text(a.label) < base_label_text(b.label);
  });
  std::unordered_map<std::string, std::uint64_t> stride_of;
  std::uint64_t running = 1;
  for (const auto& s : sources) {
    stride_of[s.label] = running;
    running *= s.extent;
  }
  ProjectionShape projection = into_buffer_projection();
  // Within each full label, the pieces take consecutive strides from the
  // innermost (smallest tag stride) outwards.
  const std::vector<AxisTagSizeStride> entries = projection.axes();
  for (auto& [base, group] : group_by_base_label(entries)) {
    std::stable_sort(group.begin(), group.end(), [](const auto* a, const auto* b) {
      return tag_stride(a->tag) < tag_stride(b->tag);
    });
    for (const AxisTagSizeStride* piece : group) {
      AxisTagSizeStride& e = projection.axis_mut(static_cast<std::size_t>(piece - entries.data()));
      auto it = stride_of.find(std::string(e.tag.label_text()));
      // A unit axis whose label has no piece of size 2 or more is never
      // stepped through: it keeps stride 0.
      if (it == stride_of.end()) {
        e.stride = 0;
        continue;
      }
      e.stride = static_cast<std::int64_t>(it->second);
      it->second *= e.size;
    }
  }
  return projection;
}

npu_utils::Result<std::vector<AxisDecomposition>> BufferShape::index_layouts(
    std::span<const AxisTagSize> source_axes) const {
  const std::vector<AxisTagSizeStride> all = into_buffer_projection().axes();
  std::vector<AxisDecomposition> out;
  out.reserve(source_axes.size());
  for (const auto& source : source_axes) {
    // Gathered from the innermost axis outwards, sorted up by tag stride and
    // reversed: equal strides (the two halves of a window split) come outer
    // piece first.
    std::vector<const AxisTagSizeStride*> pieces;
    AxisEntrySearch search{source.tag, all};
    while (const AxisTagSizeStride* next = next_axis_entry_with_tag(search)) pieces.push_back(next);
    std::stable_sort(pieces.begin(), pieces.end(), [](const auto* a, const auto* b) {
      return a->tag.stride() < b->tag.stride();
    });
    std::reverse(pieces.begin(), pieces.end());
    AxisDecomposition layout;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      std::uint64_t divisor = 1;
      for (std::size_t j = k + 1; j < pieces.size(); ++j) {
        divisor = TRY(size_math::mul(divisor, pieces[j]->size));
      }
      if (divisor == 0) return npu_utils::fail(npu_utils::kDivideByZero);
      layout.strides.push_back(pieces[k]->stride);
      layout.divisors.push_back(divisor);
    }
    out.push_back(std::move(layout));
  }
  return out;
}

std::int64_t index_layout_offset(std::span<const AxisDecomposition> layouts,
                                 std::span<const std::uint64_t> indices) {
  if (layouts.size() != indices.size()) {
    npu_utils::equality_failed(fmt::format("{}", layouts.size()),
                               fmt::format("{}", indices.size()));
  }
  std::int64_t offset = 0;
  for (std::size_t a = 0; a < layouts.size(); ++a) {
    std::uint64_t x = indices[a];
    const auto& l = layouts[a];
    if (l.strides.size() != l.divisors.size()) {
      npu_utils::equality_failed(fmt::format("{}", l.strides.size()),
                                 fmt::format("{}", l.divisors.size()));
    }
    for (std::size_t i = 0; i < l.strides.size(); ++i) {
      offset += l.strides[i] * static_cast<std::int64_t>(npu_utils::checked_div(x, l.divisors[i]));
      x = npu_utils::checked_rem(x, l.divisors[i]);
    }
  }
  return offset;
}

npu_utils::Result<void> BufferShape::update_tail_shape_alignment(std::uint64_t alignment) {
  const std::uint64_t v = tail_volume();
  const std::uint64_t old_padding = aligned(v, alignment_) - v;
  // The new alignment is stored even when the padding changes: a caller
  // that refuses the shape on this error sees the alignment it asked for.
  alignment_ = alignment;
  const std::uint64_t new_padding = aligned(v, alignment_) - v;
  if (old_padding != new_padding) {
    return npu_utils::fail("the number of tail padding has been changed");
  }
  return {};
}

void BufferShape::flatten_tail() {
  const std::uint64_t t = aligned_tail_volume();
  if (tail_.size() == 1) {
    tail_[0].size = t;
  } else {
    tail_ = {AxisTagSize{AxisTag::none(), t}};
  }
}

BufferShape BufferShape::with_flattened_tail() const {
  BufferShape copy = *this;
  copy.flatten_tail();
  return copy;
}

void BufferShape::realign_slice(std::uint64_t alignment) {
  rebalance_tail(alignment);
  alignment_ = alignment;
}

void BufferShape::rebalance_tail(std::uint64_t width) {
  const StridedShape slice = slice_strided_shape();
  std::vector<AxisTagSize> in_slice;
  std::vector<AxisTagSize> tail;
  for (const auto& e : slice.axes()) {
    const auto stride = static_cast<std::uint64_t>(e.stride);
    (npu_utils::checked_rem(stride, width) == 0 ? in_slice : tail).push_back(e.to_tag_size());
  }
  in_slice_ = std::move(in_slice);
  tail_ = std::move(tail);
}

void BufferShape::scale_up_tail(std::uint64_t factor) {
  if (tail_.empty()) {
    tail_.push_back({AxisTag::label_stride(AxisTagLabel::fixed("last"), 1), factor});
  } else {
    tail_.back().size *= factor;
  }
  alignment_ *= factor;
}

npu_utils::Result<void> BufferShape::scale_down_tail(std::uint64_t factor, bool allow_remainder) {
  if (factor == 0) return npu_utils::fail("scale factor should be positive");
  if (alignment_ % factor != 0) {
    return npu_utils::fail("tail_shape_alignment {} should be multiple of scale factor {}",
                           alignment_, factor);
  }
  if (tail_.empty()) {
    if (factor != 1 && !allow_remainder) {
      return npu_utils::fail("tail shape axis should exist to scale down");
    }
  } else {
    const std::uint64_t size = tail_.back().size;
    if (!allow_remainder && size % factor != 0) {
      return npu_utils::fail("last_axis.size {} should be multiple of scale factor {}", size,
                             factor);
    }
    tail_.back().size = size / factor + (size % factor != 0 ? 1 : 0);
  }
  alignment_ /= factor;
  return {};
}

void BufferShape::remove_axis(std::size_t position) {
  NPU_ENSURE(position < ndim(), "removal index out of range");
  for (auto* list : {&partitioning_, &in_slice_, &tail_}) {
    if (position < list->size()) {
      list->erase(list->begin() + static_cast<std::ptrdiff_t>(position));
      return;
    }
    position -= list->size();
  }
}

std::string to_string(const BufferShape& s) {
  return fmt::format(
      "partitioning_shape: {}, in_slice_shape: {}, tail_shape: {}, tail_shape_alignment: {}",
      list_text(s.partitioning_shape()), list_text(s.in_slice_shape()), list_text(s.tail_shape()),
      s.tail_shape_alignment());
}

namespace {
// Whether the partitioning volume holds; printing never fails, not even
// when the chip configuration cannot be read.
bool partitioning_holds(const BufferShape& s) {
  try {
    return s.check_partitioning_volume().has_value();
  } catch (const npu_utils::InvariantViolation&) {
    return false;
  }
}
}  // namespace

void debug_fmt(npu_utils::Formatter& f, const BufferShape& s) {
  if (f.alternate() && partitioning_holds(s)) {
    ShapeTable cells;
    cells.add_row({tag_size_table(s.partitioning_shape()), tag_size_table(s.in_slice_shape()),
                   tag_size_table(s.tail_shape())});
    // The table goes in a second field whose name is empty.
    npu_utils::DebugStruct d(f, "BufferShape");
    d.field("tail_shape_alignment", s.tail_shape_alignment());
    f.write("\n    : ");
    std::string rendered = cells.render();
    for (char c : rendered) {
      f.buffer().push_back(c);
      if (c == '\n') f.write("    ");
    }
    f.write(",");
    d.finish();
    return;
  }
  npu_utils::DebugStruct(f, "BufferShape")
      .field("partitioning_shape", s.partitioning_shape())
      .field("in_slice_shape", s.in_slice_shape())
      .field("tail_shape", s.tail_shape())
      .field("tail_shape_alignment", s.tail_shape_alignment())
      .finish();
}

}  // namespace npu_ir_common
