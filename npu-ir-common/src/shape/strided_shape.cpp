// Construction, editing and printed forms of strided shapes.
#include "npu-ir-common/src/shape/strided_shape.h"

#include <algorithm>

#include <fmt/format.h>

#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/shape/strided_layout.h"
#include "npu-utils/src/checked.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {

std::vector<std::int64_t> contiguous_strides(std::span<const std::uint64_t> sizes) {
  const auto products = suffix_products(sizes, 1, 0);
  std::vector<std::int64_t> strides(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    strides[i] = static_cast<std::int64_t>(products[sizes.size() - 1 - i]);
  }
  return strides;
}

// Checks that `permutation` names each of `n` positions exactly once.
npu_utils::Result<void> check_permutation(std::span<const std::uint64_t> permutation,
                                          std::size_t n) {
  if (permutation.size() != n) {
    return npu_utils::fail("the length of permutation should be {}.", n);
  }
  std::vector<bool> seen(n, false);
  for (std::uint64_t p : permutation) {
    if (p >= n || seen[p]) {
      return npu_utils::fail("invalid permutation {} for {} axes",
                             npu_utils::display_list(permutation), n);
    }
    seen[p] = true;
  }
  return {};
}

}  // namespace

StridedShape StridedShape::contiguous(std::span<const std::uint64_t> sizes) {
  const auto strides = contiguous_strides(sizes);
  std::vector<AxisTagSizeStride> axes;
  axes.reserve(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    axes.push_back(AxisTagSizeStride{AxisTag::none(), sizes[i], strides[i]});
  }
  return StridedShape(std::move(axes), 0);
}

StridedShape StridedShape::from_tagged_sizes(std::span<const AxisTagSize> entries) {
  std::vector<std::uint64_t> sizes;
  std::vector<AxisTag> tags;
  sizes.reserve(entries.size());
  tags.reserve(entries.size());
  for (const auto& e : entries) {
    sizes.push_back(e.size);
    tags.push_back(e.tag);
  }
  // One tag per axis: the count always matches.
  auto tagged = contiguous(sizes).with_tags(std::move(tags));
  NPU_ASSERT(tagged.has_value());
  return *std::move(tagged);
}

StridedShape StridedShape::from_labeled(const LabeledShape& shape) {
  std::vector<AxisTagSize> entries;
  entries.reserve(shape.axis_size_map.len());
  for (const auto& [axis, size] : shape.axis_size_map) {
    entries.push_back({AxisTag::from_axis(axis), size});
  }
  return from_tagged_sizes(entries);
}

npu_utils::Result<StridedShape> StridedShape::with_tags(std::vector<AxisTag> tags) && {
  if (tags.size() != axes_.size()) {
    return npu_utils::fail("expected {} tag(s) but got {} tag(s)", axes_.size(), tags.size());
  }
  for (std::size_t i = 0; i < tags.size(); ++i) axes_[i].tag = std::move(tags[i]);
  return std::move(*this);
}

std::uint64_t StridedShape::volume() const {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(axes_.size());
  for (const auto& a : axes_) sizes.push_back(a.size);
  return npu_utils::product_or_stop(npu_utils::product_or_none<std::uint64_t>(sizes));
}

const AxisTagSizeStride* StridedShape::axis(std::size_t position) const {
  return position < axes_.size() ? &axes_[position] : nullptr;
}

StridedLayout StridedShape::strided_layout() const {
  StridedLayout l;
  for (const auto& a : axes_) {
    l.sizes.push_back(a.size);
    l.strides.push_back(a.stride);
  }
  l.offset = offset_;
  return l;
}

std::optional<std::uint64_t> StridedShape::checked_aligned_volume() const {
  // From the real largest offset, so that negative strides do not shrink
  // the span and a size-0 axis (no element addressed) spans nothing.
  const LayoutReach reach = layout_reach(strided_layout());
  if (reach.empty) return 0;
  if (reach.overflow) return std::nullopt;
  return reach.range.max < 0 ? 0 : static_cast<std::uint64_t>(reach.range.max) + 1;
}

std::uint64_t StridedShape::aligned_volume() const {
  return npu_utils::product_or_stop(checked_aligned_volume());
}

std::optional<std::size_t> StridedShape::position_of_tag(const AxisTag& tag) const {
  return tag.position_in(axes_);
}

std::optional<std::size_t> StridedShape::axis_by_label(Axis axis) const {
  for (std::size_t i = 0; i < axes_.size(); ++i) {
    if (axes_[i].tag.label_text() == axis_letter(axis)) return i;
  }
  return std::nullopt;
}

StridedShape& StridedShape::add_base_offset(std::int64_t n) {
  offset_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(offset_) +
                                      static_cast<std::uint64_t>(n));
  return *this;
}

void StridedShape::scale_strides(std::int64_t n) {
  for (auto& a : axes_) {
    a.stride = static_cast<std::int64_t>(static_cast<std::uint64_t>(a.stride) *
                                         static_cast<std::uint64_t>(n));
  }
}

const std::vector<AxisTagSizeStride>& StridedShape::strides_to_bytes(std::uint32_t bits) {
  // Checked first, so that a stop leaves the shape as it was.
  const auto b = static_cast<std::int64_t>(bits);
  std::vector<std::int64_t> strides;
  for (const auto& a : axes_) strides.push_back(npu_utils::checked_mul(a.stride, b) / 8);
  for (std::size_t i = 0; i < axes_.size(); ++i) axes_[i].stride = strides[i];
  return axes_;
}

void StridedShape::to_byte_layout(std::uint32_t bits) {
  const auto b = static_cast<std::int64_t>(bits);
  if (bits < 8) {
    NPU_ENSURE(!axes_.empty(), "assertion failed: !self.axes.is_empty()");
    const std::uint64_t inner_bits = npu_utils::checked_mul<std::uint64_t>(axes_.back().size, bits);
    NPU_ENSURE(inner_bits % 8 == 0, "assertion failed: (size * bits) % 8 == 0");
  }
  const std::int64_t offset = npu_utils::checked_mul(offset_, b) / 8;
  (void)strides_to_bytes(bits);
  offset_ = offset;
  if (bits < 8) {
    auto& inner = axes_.back();
    inner.size = inner.size * bits / 8;
    inner.stride = 1;
  } else {
    axes_.push_back(AxisTagSizeStride{AxisTag::none(), bits / 8, 1});
  }
}

void StridedShape::append_inner_axis(std::int64_t n) {
  NPU_ASSERT(n >= 0);
  // Checked first, so that a stop leaves the shape as it was.
  const std::int64_t offset = npu_utils::checked_mul(offset_, n);
  std::vector<std::int64_t> strides;
  for (const auto& a : axes_) strides.push_back(npu_utils::checked_mul(a.stride, n));
  for (std::size_t i = 0; i < axes_.size(); ++i) axes_[i].stride = strides[i];
  offset_ = offset;
  axes_.push_back(AxisTagSizeStride{AxisTag::none(), static_cast<std::uint64_t>(n), 1});
}

std::optional<std::pair<AxisTag, AxisTag>> StridedShape::split_axis(std::size_t position,
                                                                    std::uint64_t factor) {
  if (position >= axes_.size()) return std::nullopt;
  auto outer = axes_[position].split_exact(factor);
  if (!outer) return std::nullopt;
  std::pair<AxisTag, AxisTag> tags{outer->tag, axes_[position].tag};
  axes_.insert(axes_.begin() + static_cast<std::ptrdiff_t>(position), std::move(*outer));
  return tags;
}

std::optional<std::pair<AxisTag, AxisTag>> StridedShape::split_axis_by_label(Axis axis,
                                                                             std::uint64_t factor) {
  const auto position = axis_by_label(axis);
  if (!position) return std::nullopt;
  return split_axis(*position, factor);
}

void StridedShape::insert_broadcast_axis(std::size_t position, std::uint64_t size, AxisTag tag) {
  NPU_ASSERT(position < axes_.size());
  axes_.insert(axes_.begin() + static_cast<std::ptrdiff_t>(position),
               AxisTagSizeStride{std::move(tag), size, 0});
}

void StridedShape::slide_axis(std::size_t position, std::uint64_t window) {
  if (position >= axes_.size()) return;
  AxisTagSizeStride& a = axes_[position];
  AxisTag frame_tag = a.tag.with_f_suffix().value_or(a.tag);
  AxisTag window_tag = a.tag.with_w_suffix().value_or(a.tag);
  AxisTagSizeStride in_window = a.slide(window, std::move(frame_tag), std::move(window_tag));
  axes_.insert(axes_.begin() + static_cast<std::ptrdiff_t>(position) + 1, std::move(in_window));
}

npu_utils::Result<void> StridedShape::permute_axes(std::span<const std::uint64_t> permutation) {
  if (permutation.size() != axes_.size()) {
    return npu_utils::fail("the length of permutation should be {}.", axes_.size());
  }
  for (std::uint64_t p : permutation) {
    if (p >= axes_.size()) {
      return npu_utils::fail("position {} of permutation {} is out of range for {} axes", p,
                             npu_utils::display_list(permutation), axes_.size());
    }
  }
  std::vector<AxisTagSizeStride> next;
  next.reserve(axes_.size());
  for (std::uint64_t p : permutation) next.push_back(axes_[p]);
  axes_ = std::move(next);
  return {};
}

npu_utils::Result<std::vector<std::uint64_t>> StridedShape::reorder_by_tags(
    std::span<const AxisTag> tags) {
  if (tags.size() != axes_.size()) {
    return npu_utils::fail("the length of permutation should be {}.", axes_.size());
  }
  std::vector<std::uint64_t> permutation;
  for (const AxisTag& t : tags) {
    const auto p = position_of_tag(t);
    if (!p) return npu_utils::fail("{} does not exist in {}", to_string(t), compact_text());
    permutation.push_back(*p);
  }
  TRY(check_permutation(permutation, axes_.size()));
  TRY(permute_axes(permutation));
  return permutation;
}

npu_utils::Result<void> StridedShape::apply_edits(std::span<const StridedShapeEdit> edits) {
  // Edited on a copy: a failing edit leaves the shape as it was.
  StridedShape next = *this;
  TRY(next.apply_edits_in_place(edits));
  *this = std::move(next);
  return {};
}

npu_utils::Result<void> StridedShape::apply_edits_in_place(
    std::span<const StridedShapeEdit> edits) {
  for (const auto& e : edits) {
    if (const auto* extend = std::get_if<StridedShapeEdit::Extend>(&e.edit)) {
      NPU_ASSERT(extend->axis < axes_.size());
      axes_[extend->axis].size += extend->amount;
    } else if (const auto* split = std::get_if<StridedShapeEdit::Split>(&e.edit)) {
      if (split->axis < axes_.size()) (void)split_axis(split->axis, split->factor);
    } else {
      const auto& permutation = std::get<StridedShapeEdit::Permute>(e.edit).permutation;
      TRY(check_permutation(permutation, axes_.size()));
      TRY(permute_axes(permutation));
    }
  }
  return {};
}

npu_utils::Result<void> StridedShape::apply_axis_operations(const AxisOperations& operations) {
  StridedShape next = *this;
  TRY(next.apply_axis_operations_in_place(operations));
  *this = std::move(next);
  return {};
}

npu_utils::Result<void> StridedShape::apply_axis_operations_in_place(
    const AxisOperations& operations) {
  for (const AxisOperation& step : operations.inner) {
    if (const auto* pad = std::get_if<AxisOperation::Pad>(&step.op)) {
      if (pad->axis >= axes_.size()) {
        return npu_utils::fail("{} is out of range for {}", to_string(step), compact_text());
      }
      axes_[pad->axis].size += pad->padding;
    } else if (const auto* split = std::get_if<AxisOperation::Split>(&step.op)) {
      if (split->inner_size == 0 || split->axis >= axes_.size() ||
          !split_axis(split->axis, split->inner_size)) {
        return npu_utils::fail("{} cannot be applied to {}", to_string(step), compact_text());
      }
    } else if (const auto* permute = std::get_if<AxisOperation::Permute>(&step.op)) {
      TRY(check_permutation(permute->permutation, axes_.size()));
      TRY(permute_axes(permute->permutation));
    } else {
      return npu_utils::fail("not implemented");
    }
  }
  return {};
}

std::string StridedShape::compact_text() const {
  std::string out = fmt::format("base: {}, [", offset_);
  for (std::size_t i = 0; i < axes_.size(); ++i) {
    if (i != 0) out += ", ";
    out += compact_form(axes_[i]);
  }
  return out + "]";
}

std::string StridedShape::display_text() const {
  std::string out = "[";
  for (std::size_t i = 0; i < axes_.size(); ++i) {
    if (i != 0) out += ", ";
    out += to_string(axes_[i]);
  }
  return out + fmt::format("]\noffset: {}", offset_);
}

ShapeTable StridedShape::entry_table() const {
  ShapeTable t;
  for (const auto& a : axes_) {
    t.add_column({to_string(a.tag), fmt::format("{}", a.size), fmt::format("{}", a.stride)});
  }
  return t;
}

std::string StridedShape::fmt_table() const {
  return fmt::format("base: {}\n{}", offset_, entry_table().render());
}

void debug_fmt(npu_utils::Formatter& f, const StridedShape& s) {
  if (f.alternate()) {
    ShapeTable t = s.entry_table();
    t.add_spanning_row(fmt::format("{}", s.offset()));
    f.write(t.render());
    return;
  }
  npu_utils::DebugStruct(f, "StridedShape")
      .field("axes", s.axes())
      .field("offset", s.offset())
      .finish();
}

}  // namespace npu_ir_common
