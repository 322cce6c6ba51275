// Axis tags: printed forms, order, and the derivations for split, windowed
// and merged axes.
#include "npu-ir-common/src/axis/axis_tag.h"

#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

// Derives, merges, compares, finds and prints axis tags, branching on the tag kind because a label
// or stride has meaning only for some kinds. Splits and suffix forms build new tags and leave the
// source as it is. Merging turns two tags into one: try_merge decides whether that is possible,
// and merge wraps it for callers that already know it is. A split of H_2 by 4 gives outer H_8 and
// inner H_2, while a plain H gives H/o and H/i.
std::pair<AxisTag, AxisTag> AxisTag::split(std::uint64_t factor) const {
  switch (kind_) {
    case Kind::None:
      return {AxisTag(), AxisTag()};
    case Kind::Label:
      return {label_owned(std::string(label_text()) + "/o"),
              label_owned(std::string(label_text()) + "/i")};
    case Kind::LabelStride:
      return {label_stride(label_, stride_ * factor), *this};
  }
  npu_utils::invariant_failed("internal error: entered unreachable code");
}

// The stride is kept, so H_2 becomes H/f_2, which try_merge can later pair with H/w_2.
std::optional<AxisTag> AxisTag::with_f_suffix() const {
  if (kind_ != Kind::LabelStride) return std::nullopt;
  return label_stride(AxisTagLabel::owned(std::string(label_text()) + "/f"), stride_);
}

std::optional<AxisTag> AxisTag::with_w_suffix() const {
  if (kind_ != Kind::LabelStride) return std::nullopt;
  return label_stride(AxisTagLabel::owned(std::string(label_text()) + "/w"), stride_);
}

std::optional<AxisTag> AxisTag::try_merge(const AxisTag& a, const AxisTag& b) {
  // None is neutral. It must be handled before the kinds are compared, or None with H_4 would fail
  // instead of giving H_4.
  if (a.kind_ == Kind::None) return b;
  if (b.kind_ == Kind::None) return a;
  if (a.kind_ != b.kind_) return std::nullopt;
  // The order of the arguments shows in the text: H with W gives H+W, not W+H.
  std::string joined = std::string(a.label_text()) + "+" + std::string(b.label_text());
  if (a.kind_ == Kind::Label) return label_owned(std::move(joined));
  // The smaller stride belongs to the finer part, so H_8 with H_2 gives H_2, the tag before a
  // split by 4. Sizes are not looked at here.
  if (a.label_ == b.label_) return label_stride(a.label_, std::min(a.stride_, b.stride_));
  if (a.stride_ == b.stride_ && AxisTagLabel::is_window_pair(a.label_, b.label_)) {
    return label_stride(AxisTagLabel::owned(std::move(joined)), a.stride_);
  }
  return std::nullopt;
}

// merge_outer calls this only after can_merge has accepted the entries. The tag rules there must
// stay at least as strict as those of try_merge, or this stops the operation.
AxisTag AxisTag::merge(const AxisTag& outer, const AxisTag& inner) {
  std::optional<AxisTag> merged = try_merge(outer, inner);
  if (!merged) {
    npu_utils::invariant_failed(fmt::format("assertion failed: tags {} and {} cannot be merged",
                                            to_string(outer), to_string(inner)));
  }
  return std::move(*merged);
}

// Strides take no part. A Label can be the ancestor of a LabelStride (H of H/f_2), but not the
// reverse.
bool AxisTag::is_ancestor_of(const AxisTag& other) const {
  switch (kind_) {
    case Kind::None:
      return false;
    case Kind::LabelStride:
      if (other.kind_ != Kind::LabelStride) return false;
      break;
    case Kind::Label:
      if (other.kind_ == Kind::None) return false;
      break;
  }
  return AxisTagLabel::is_ancestor_of(label_, other.label_);
}

AxisTag AxisTag::base() const {
  switch (kind_) {
    case Kind::None:
      return AxisTag();
    case Kind::Label:
      return with_label(label_.base());
    case Kind::LabelStride:
      // The stride goes back to 1 whatever it was: H/f_4 gives H_1.
      return label_stride(label_.base(), 1);
  }
  npu_utils::invariant_failed("internal error: entered unreachable code");
}

std::optional<std::size_t> AxisTag::position_in(std::span<const AxisTagSizeStride> entries) const {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].tag == *this) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> axis_tag_position(std::span<const AxisTag> tags, const AxisTag& tag) {
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == tag) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> axis_position_by_tag(std::span<const AxisTagSize> axes,
                                                const AxisTag& tag) {
  for (std::size_t i = 0; i < axes.size(); ++i) {
    if (axes[i].tag == tag) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> AxisTag::position_in(std::span<const AxisTagSize> entries) const {
  return axis_position_by_tag(entries, *this);
}

// Fields a kind does not use are skipped, which keeps this order in step with operator==. The kind
// decides first, so Label W sorts before H_1.
std::strong_ordering operator<=>(const AxisTag& a, const AxisTag& b) {
  if (auto c = a.kind_ <=> b.kind_; c != 0) return c;
  if (a.kind_ == AxisTag::Kind::None) return std::strong_ordering::equal;
  if (auto c = a.label_ <=> b.label_; c != 0) return c;
  if (a.kind_ == AxisTag::Kind::Label) return std::strong_ordering::equal;
  return a.stride_ <=> b.stride_;
}

std::string to_string(const AxisTag& t) {
  switch (t.kind()) {
    case AxisTag::Kind::None:
      return "None";
    case AxisTag::Kind::Label:
      return std::string(t.label_text());
    case AxisTag::Kind::LabelStride:
      return fmt::format("{}_{}", t.label_text(), *t.stride());
  }
  return "None";
}

void debug_fmt(npu_utils::Formatter& f, const AxisTag& t) {
  switch (t.kind()) {
    case AxisTag::Kind::None:
      f.write("None");
      return;
    case AxisTag::Kind::Label:
      npu_utils::DebugStruct(f, "Label").field("inner", *t.get_label()).finish();
      return;
    case AxisTag::Kind::LabelStride:
      npu_utils::DebugStruct(f, "LabelStride")
          .field("label", *t.get_label())
          .field("stride", *t.stride())
          .finish();
      return;
  }
}

}  // namespace npu_ir_common
