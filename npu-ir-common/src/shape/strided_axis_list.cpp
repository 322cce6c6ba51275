// Editing the axis list of a strided shape by selector: insert, narrow,
// slide, split, step, align, retain tags, compact, and the sequencer form.
// Each edit checks everything before it changes the shape.
#include <algorithm>
#include <limits>

#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

namespace {

constexpr std::uint64_t kI64Max = std::numeric_limits<std::int64_t>::max();

npu_utils::Error no_axis(const AxisSelector& selector, const StridedShape& s) {
  return npu_utils::Error::format("{} selects no axis of {}", npu_utils::debug(selector),
                                  s.compact_text());
}

}  // namespace

std::optional<std::size_t> StridedShape::axis_position(const AxisSelector& selector) const {
  return resolve_axis_position(selector, axes_);
}

const AxisTagSizeStride* StridedShape::axis_entry(const AxisSelector& selector) const {
  const auto p = axis_position(selector);
  return p && *p < axes_.size() ? &axes_[*p] : nullptr;
}

npu_utils::Result<StridedShape*> StridedShape::insert_axis(const AxisSelector& selector,
                                                           std::uint64_t size, AxisTag tag) {
  const auto p = axis_position(selector);
  if (!p) return std::unexpected(no_axis(selector, *this));
  AxisTagSizeStride entry = AxisTagSizeStride::untagged(size);
  entry.tag = std::move(tag);
  axes_.insert(axes_.begin() + static_cast<std::ptrdiff_t>(*p), std::move(entry));
  return this;
}

namespace {

// The position of an existing axis, or the error.
npu_utils::Result<std::size_t> existing(const StridedShape& s, const AxisSelector& selector) {
  const auto p = s.axis_position(selector);
  if (!p || *p >= s.ndim()) return std::unexpected(no_axis(selector, s));
  return *p;
}

}  // namespace

void StridedShape::slice_axis(const AxisSelector& selector, AxisRange range) {
  const auto p = axis_position(selector);
  if (!p || *p >= axes_.size()) {
    npu_utils::invariant_failed("the axis selector denotes no axis of the strided shape");
  }
  add_base_offset(axes_[*p].narrow(range));
}

npu_utils::Result<StridedShape*> StridedShape::narrow_axis(const AxisSelector& selector,
                                                           std::uint64_t begin, std::uint64_t end) {
  const std::size_t p = TRY(existing(*this, selector));
  AxisTagSizeStride& a = axes_[p];
  // A begin past the signed range is out of range, as a negative one is.
  const auto [size, moved] =
      TRY(a.narrowed({begin > kI64Max ? -1 : static_cast<std::int64_t>(begin), end}));
  std::int64_t offset = 0;
  if (__builtin_add_overflow(offset_, moved, &offset)) {
    return npu_utils::fail("the offset of {} moved by {} elements overflows", compact_text(),
                           begin);
  }
  a.size = size;
  offset_ = offset;
  return this;
}

npu_utils::Result<StridedShape*> StridedShape::slide_axis(const AxisSelector& selector,
                                                          std::uint64_t window) {
  const auto p = axis_position(selector);
  if (!p) return this;
  if (*p >= axes_.size()) return std::unexpected(no_axis(selector, *this));
  if (window == 0 || window > axes_[*p].size) {
    return npu_utils::fail("a window of {} does not fit {}", window, compact_form(axes_[*p]));
  }
  slide_axis(*p, window);
  return this;
}

npu_utils::Result<std::optional<std::pair<AxisTag*, AxisTag*>>> StridedShape::split_axis(
    const AxisSelector& selector, std::uint64_t factor) {
  const auto p = axis_position(selector);
  if (!p) return std::nullopt;
  if (*p >= axes_.size()) return std::unexpected(no_axis(selector, *this));
  if (factor == 0 || axes_[*p].size == 0) {
    return npu_utils::fail("{} cannot be split by {}", compact_form(axes_[*p]), factor);
  }
  if (factor > kI64Max || !split_axis(*p, factor)) return std::nullopt;
  return std::pair{&axes_[*p].tag, &axes_[*p + 1].tag};
}

npu_utils::Result<StridedShape*> StridedShape::step_axis(const AxisSelector& selector,
                                                         std::uint64_t factor) {
  const std::size_t p = TRY(existing(*this, selector));
  std::int64_t stride = 0;
  if (factor == 0 || factor > kI64Max ||
      __builtin_mul_overflow(axes_[p].stride, static_cast<std::int64_t>(factor), &stride)) {
    return npu_utils::fail("{} cannot be stepped by {}", compact_form(axes_[p]), factor);
  }
  (void)axes_[p].tile(factor);
  return this;
}

npu_utils::Result<StridedShape*> StridedShape::align_axis_size(const AxisSelector& selector,
                                                               std::uint64_t alignment) {
  const std::size_t p = TRY(existing(*this, selector));
  const std::uint64_t size = axes_[p].size;
  if (alignment == 0 ||
      (size != 0 && size - 1 > std::numeric_limits<std::uint64_t>::max() - (alignment - 1))) {
    return npu_utils::fail("{} cannot be aligned to {}", compact_form(axes_[p]), alignment);
  }
  axes_[p].align_size(alignment);
  return this;
}

npu_utils::Result<void> StridedShape::retain_axis_tags(std::span<const AxisSelector> keep) {
  std::vector<bool> kept(axes_.size() + 1, false);
  for (const AxisSelector& s : keep) {
    const auto p = axis_position(s);
    if (!p) return std::unexpected(no_axis(s, *this));
    kept[*p] = true;
  }
  for (std::size_t i = 0; i < axes_.size(); ++i) {
    if (!kept[i]) axes_[i].tag = AxisTag::none();
  }
  return {};
}

npu_utils::Result<void> StridedShape::retain_axis_tags(const AxisTag& keep) {
  const AxisSelector s = AxisSelector::tag(keep);
  return retain_axis_tags(std::span<const AxisSelector>(&s, 1));
}

void StridedShape::compact_axes(bool merge, std::vector<AxisSelector> anchors) {
  std::vector<std::int64_t> cuts{-1, static_cast<std::int64_t>(axes_.size())};
  for (const AxisSelector& a : anchors) {
    if (const auto p = axis_position(a)) cuts.push_back(static_cast<std::int64_t>(*p));
  }
  std::ranges::sort(cuts, std::greater<>());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // From the back, so that the ranges still to come keep their positions.
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const std::int64_t hi = cuts[k];
    const std::int64_t lo = cuts[k + 1];
    if (lo + 1 < hi)
      compact_axis_range(static_cast<std::size_t>(lo + 1), static_cast<std::size_t>(hi), merge);
  }
}

void StridedShape::compact_axes(bool merge, const AxisTag& anchor) {
  compact_axes(merge, std::vector<AxisSelector>{AxisSelector::tag(anchor)});
}

void StridedShape::compact_axis_range(std::size_t begin, std::size_t end, bool merge) {
  std::vector<AxisTagSizeStride> out;
  for (std::size_t i = begin; i < end; ++i) {
    AxisTagSizeStride current = axes_[i];
    if (current.size < 2) continue;
    if (merge && !out.empty() && current.merge_outer(out.back())) {
      out.back() = std::move(current);
    } else {
      out.push_back(std::move(current));
    }
  }
  axes_.erase(axes_.begin() + static_cast<std::ptrdiff_t>(begin),
              axes_.begin() + static_cast<std::ptrdiff_t>(end));
  axes_.insert(axes_.begin() + static_cast<std::ptrdiff_t>(begin), out.begin(), out.end());
}

npu_utils::Result<SequencerForm> StridedShape::to_sequencer_form() const {
  std::vector<std::uint64_t> sizes;
  std::vector<std::int64_t> strides;
  for (const auto& axis : axes_) {
    sizes.push_back(axis.size);
    strides.push_back(axis.stride);
  }
  SequencerForm form;
  form.sizes = TRY(npu_isa::Limit::from_dims(sizes));
  if (offset_ < 0 || offset_ > std::numeric_limits<std::uint32_t>::max()) {
    return npu_utils::fail(npu_isa::kOutOfRangeConversion);
  }
  const npu_isa::SequencerStrideEntries entries =
      TRY(npu_isa::sequencer_strides(static_cast<std::uint32_t>(offset_), strides));
  form.strides = entries.strides;
  form.base = entries.base;
  return form;
}

}  // namespace npu_ir_common
