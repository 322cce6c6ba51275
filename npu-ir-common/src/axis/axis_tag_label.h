// `AxisTagLabel`: the label text of an axis tag, either fixed text (no copy,
// no allocation) or an owned copy; both compare, hash, order and print by
// their text alone. Also the small label grammar: "/o" "/i" split parts,
// "/f" "/w" window parts, "+" merged labels, the base before the first "/".
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_ir_common {

class AxisTagLabel {
 public:
  AxisTagLabel() = default;

  // Fixed text; the caller guarantees it lives for the whole process (a
  // literal or a table of the program).
  static AxisTagLabel fixed(std::string_view text) {
    AxisTagLabel l;
    l.fixed_ = text;
    return l;
  }
  static AxisTagLabel owned(std::string text) {
    AxisTagLabel l;
    l.owned_ = std::move(text);
    l.is_owned_ = true;
    return l;
  }
  std::string_view text() const { return is_owned_ ? std::string_view(owned_) : fixed_; }
  bool is_owned() const { return is_owned_; }

  // The text up to the first "/" (the whole text without one), owned.
  AxisTagLabel base() const;
  // False when either text contains "+"; else whether the bases are equal.
  static bool same_base(const AxisTagLabel& a, const AxisTagLabel& b);
  // False when either text contains "+"; else whether the "/"-separated
  // pieces of `a` are, in order, the first pieces of `b`.
  static bool is_ancestor_of(const AxisTagLabel& a, const AxisTagLabel& b);
  // Equal bases, and one text ends with "/f" while the other ends with "/w".
  static bool is_window_pair(const AxisTagLabel& a, const AxisTagLabel& b);

  friend bool operator==(const AxisTagLabel& a, const AxisTagLabel& b) {
    return a.text() == b.text();
  }
  // Bytewise, the shorter text first on a common prefix.
  friend std::strong_ordering operator<=>(const AxisTagLabel& a, const AxisTagLabel& b) {
    return a.text().compare(b.text()) <=> 0;
  }

 private:
  std::string_view fixed_;
  std::string owned_;
  bool is_owned_ = false;
};

// The base label (text before the first "/") of a text.
// The label of a number: "0".."9" as fixed text, larger numbers formatted
// (owned).
AxisTagLabel label_from_number(std::uint64_t n);
// The UTF-8 encoding of one character (owned). A value that is not a Unicode
// scalar value is written as U+FFFD.
AxisTagLabel label_from_char(char32_t c);
std::string_view base_label_text(std::string_view text);

// `AxisTagLabel { inner: "H" }`.
void debug_fmt(npu_utils::Formatter& f, const AxisTagLabel& l);

}  // namespace npu_ir_common

template <>
struct std::hash<npu_ir_common::AxisTagLabel> {
  std::size_t operator()(const npu_ir_common::AxisTagLabel& l) const noexcept {
    return std::hash<std::string_view>{}(l.text());
  }
};

template <>
struct fmt::formatter<npu_ir_common::AxisTagLabel> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::AxisTagLabel& l, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(l.text(), ctx);
  }
};
