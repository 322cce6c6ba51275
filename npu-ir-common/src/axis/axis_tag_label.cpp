// Label texts and their grammar of split, window and merge suffixes.
#include "npu-ir-common/src/axis/axis_tag_label.h"

#include <algorithm>

namespace npu_ir_common {

namespace {
// Builds labels from numbers and characters and tests how label texts relate. The relations work
// on the text alone: the base is cut at the first "/", and a "+" marks a merged label, which
// same_base and is_ancestor_of reject.
constexpr std::string_view kDigits = "0123456789";

bool has_join(std::string_view t) {
  return t.find('+') != std::string_view::npos;
}
}  // namespace

std::string_view base_label_text(std::string_view text) {
  // Without a "/" find returns npos, which min turns into the full length. The result is a view
  // into the argument and must not outlive it.
  return text.substr(0, std::min(text.find('/'), text.size()));
}

AxisTagLabel label_from_number(std::uint64_t n) {
  // The view points into kDigits, a literal, which meets the lifetime rule of fixed.
  if (n < 10) return AxisTagLabel::fixed(kDigits.substr(n, 1));
  return AxisTagLabel::owned(fmt::format("{}", n));
}

AxisTagLabel label_from_char(char32_t c) {
  // Surrogates and values past the Unicode range are replaced first, so the branches below see
  // only encodable values. U+00E9 takes the two-byte branch and gives C3 A9.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return AxisTagLabel::owned(std::move(s));
}

AxisTagLabel AxisTagLabel::base() const {
  return owned(std::string(base_label_text(text())));
}

bool AxisTagLabel::same_base(const AxisTagLabel& a, const AxisTagLabel& b) {
  // Needed because the base of H/o+W/i would be cut to H, hiding the second part.
  if (has_join(a.text()) || has_join(b.text())) return false;
  return base_label_text(a.text()) == base_label_text(b.text());
}

bool AxisTagLabel::is_ancestor_of(const AxisTagLabel& a, const AxisTagLabel& b) {
  std::string_view x = a.text();
  std::string_view y = b.text();
  if (has_join(x) || has_join(y)) return false;
  // The pieces of x are the first pieces of y: y equals x, or y continues x
  // with a "/" right after it.
  if (y.size() < x.size() || y.substr(0, x.size()) != x) return false;
  // The "/" test keeps H from being an ancestor of Hx. The index is in range, since y is longer
  // than x here.
  return y.size() == x.size() || y[x.size()] == '/';
}

bool AxisTagLabel::is_window_pair(const AxisTagLabel& a, const AxisTagLabel& b) {
  std::string_view x = a.text();
  std::string_view y = b.text();
  if (base_label_text(x) != base_label_text(y)) return false;
  // Either order is accepted, so the window part may be the outer or the inner axis.
  return (x.ends_with("/f") && y.ends_with("/w")) || (x.ends_with("/w") && y.ends_with("/f"));
}

void debug_fmt(npu_utils::Formatter& f, const AxisTagLabel& l) {
  npu_utils::DebugStruct(f, "AxisTagLabel").field("inner", l.text()).finish();
}

}  // namespace npu_ir_common
