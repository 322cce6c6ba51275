// `AxisTag`: the name of one dimension of a device-layout shape: `None`,
// `Label { inner }` or `LabelStride { label, stride }`, with equality, order,
// hashing, printed and debug forms, and the derivations that name the parts
// of split, windowed and merged axes.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "npu-ir-common/src/axis/axis.h"
#include "npu-ir-common/src/axis/axis_tag_label.h"

namespace npu_ir_common {

struct AxisTagSize;
struct AxisTagSizeStride;
class BufferShape;

class AxisTag {
 public:
  // Variant index, also the serialised index.
  enum class Kind : std::uint8_t { None = 0, Label = 1, LabelStride = 2 };

  AxisTag() = default;  // None

  static AxisTag none() { return AxisTag(); }
  // `Label` over fixed text (no copy).
  static AxisTag label(std::string_view fixed_text) {
    return with_label(AxisTagLabel::fixed(fixed_text));
  }
  static AxisTag label_owned(std::string text) {
    return with_label(AxisTagLabel::owned(std::move(text)));
  }
  static AxisTag with_label(AxisTagLabel inner) {
    AxisTag t;
    t.kind_ = Kind::Label;
    t.label_ = std::move(inner);
    return t;
  }
  static AxisTag label_stride(AxisTagLabel label, std::uint64_t stride) {
    AxisTag t;
    t.kind_ = Kind::LabelStride;
    t.label_ = std::move(label);
    t.stride_ = stride;
    return t;
  }
  // `Label` with the axis letter as fixed text.
  static AxisTag from_axis(Axis a) { return label(axis_letter(a)); }
  // `Label` with the decimal form of n ("0".."9" fixed).
  static AxisTag from_index(std::uint64_t n) { return with_label(label_from_number(n)); }
  // `Label` with the one character c, UTF-8 encoded (owned).
  static AxisTag from_char(char32_t c) { return with_label(label_from_char(c)); }

  Kind kind() const { return kind_; }
  bool is_none() const { return kind_ == Kind::None; }
  // The label text; empty for `None`.
  std::string_view label_text() const { return label_.text(); }
  // The label of `Label` or `LabelStride`; nothing for `None`.
  const AxisTagLabel* get_label() const { return kind_ == Kind::None ? nullptr : &label_; }
  // The stride of `LabelStride`; nothing otherwise.
  std::optional<std::uint64_t> stride() const {
    if (kind_ != Kind::LabelStride) return std::nullopt;
    return stride_;
  }

  // The (outer, inner) tags of an axis split into an outer axis and an inner
  // axis of `factor` elements: `LabelStride` keeps its label (outer stride
  // times factor); `Label` gets "/o" and "/i"; `None` stays `None`.
  std::pair<AxisTag, AxisTag> split(std::uint64_t factor) const;
  // The window-position ("/f") and in-window ("/w") forms of a `LabelStride`
  // tag; nothing for `Label` and `None`.
  std::optional<AxisTag> with_f_suffix() const;
  std::optional<AxisTag> with_w_suffix() const;

  // The tag of the axis made by merging an axis tagged `outer` with one
  // tagged `inner`, or nothing when they cannot merge.
  static std::optional<AxisTag> try_merge(const AxisTag& outer, const AxisTag& inner);
  // As try_merge; the caller guarantees a result (else the operation stops).
  static AxisTag merge(const AxisTag& outer, const AxisTag& inner);

  // `other` carries the label of this tag or one derived from it.
  bool is_ancestor_of(const AxisTag& other) const;
  // The tag of the axis this one was derived from.
  AxisTag base() const;

  // The position of the first entry whose tag equals this one.
  std::optional<std::size_t> position_in(std::span<const AxisTagSizeStride> entries) const;
  std::optional<std::size_t> position_in(std::span<const AxisTagSize> entries) const;
  // The position of the first axis of `shape` whose tag equals this one, the
  // axes numbered through the partitioning, in-slice and tail lists in that
  // order; nothing when none does. Every lookup of a buffer-shape axis by its
  // tag goes through it.
  std::optional<std::size_t> is_in_shape(const BufferShape& shape) const;

  friend bool operator==(const AxisTag& a, const AxisTag& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == Kind::None) return true;
    return a.label_ == b.label_ && (a.kind_ == Kind::Label || a.stride_ == b.stride_);
  }
  // By variant index, then label text, then stride.
  friend std::strong_ordering operator<=>(const AxisTag& a, const AxisTag& b);

 private:
  Kind kind_ = Kind::None;
  AxisTagLabel label_;
  std::uint64_t stride_ = 0;
};

// "None", the label text, or the label text "_" stride.
std::string to_string(const AxisTag& t);

// The position of the first tag of the list equal to `tag` (tag equality:
// a stride-carrying tag matches only the same stride).
std::optional<std::size_t> axis_tag_position(std::span<const AxisTag> tags, const AxisTag& tag);
// The position of the first axis of the list whose tag equals `tag` (the
// same equality); the search of AxisTag::position_in over tag-size entries
// and of a tagged shape's removal of an axis by its tag.
std::optional<std::size_t> axis_position_by_tag(std::span<const AxisTagSize> axes,
                                                const AxisTag& tag);
// `None`, `Label { inner: AxisTagLabel { inner: "H" } }`,
// `LabelStride { label: AxisTagLabel { inner: "H" }, stride: 16 }`.
void debug_fmt(npu_utils::Formatter& f, const AxisTag& t);

}  // namespace npu_ir_common

template <>
struct std::hash<npu_ir_common::AxisTag> {
  std::size_t operator()(const npu_ir_common::AxisTag& t) const noexcept {
    std::size_t h = static_cast<std::size_t>(t.kind());
    h = h * 31 + std::hash<std::string_view>{}(t.label_text());
    return h * 31 + std::hash<std::uint64_t>{}(t.stride().value_or(0));
  }
};

template <>
struct fmt::formatter<npu_ir_common::AxisTag> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::AxisTag& t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(t), ctx);
  }
};
