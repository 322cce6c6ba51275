// `AxisSelector`: how an operation names one axis of a strided axis list
// (by position, by tag, the last, counted from the back, or one past the
// end), and its resolution against a list of n entries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"

namespace npu_ir_common {

class AxisSelector {
 public:
  struct Index {
    std::uint64_t position;
  };
  struct Tag {
    AxisTag tag;
  };
  struct Last {};
  struct FromBack {
    std::uint64_t k;
  };
  struct End {};
  using Variant = std::variant<Index, Tag, Last, FromBack, End>;

  // Construction, copies and moves are compiled once, in axis_selector.cpp: inline, every file that
  // includes this header paid for the variant's visits at its end, whether it used them or not.
  AxisSelector(Variant v);  // NOLINT: selectors read as their variants
  AxisSelector(const AxisSelector&);
  AxisSelector(AxisSelector&&) noexcept;
  AxisSelector& operator=(const AxisSelector&);
  AxisSelector& operator=(AxisSelector&&) noexcept;
  ~AxisSelector();
  static AxisSelector index(std::uint64_t position);
  static AxisSelector tag(AxisTag t);
  static AxisSelector last();
  static AxisSelector from_back(std::uint64_t k);
  static AxisSelector end();

  const Variant& variant() const { return v_; }
  // The tag of a `Tag` selector; nothing for the others.
  const AxisTag* as_tag() const;

  friend bool operator==(const AxisSelector& a, const AxisSelector& b);

 private:
  Variant v_;
};

// The position a selector denotes in a list of entries: Index i when i < n;
// the first entry whose tag equals the tag; Last n - 1 when n > 0; FromBack k
// n - 1 - k when k < n; End n (always).
std::optional<std::size_t> resolve_axis_position(const AxisSelector& selector,
                                                 std::span<const AxisTagSizeStride> entries);

// `Index(3)`, `Tag(Label { .. })`, `Last`, `FromBack(1)`, `End`.
void debug_fmt(npu_utils::Formatter& f, const AxisSelector& s);

}  // namespace npu_ir_common
