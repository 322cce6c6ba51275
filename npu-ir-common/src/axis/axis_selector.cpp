// Axis selectors and their resolution against an axis list.
#include "npu-ir-common/src/axis/axis_selector.h"

#include <type_traits>

#include "npu-utils/src/overloaded.h"

namespace npu_ir_common {

// Guards the noexcept on the move operations below: if an alternative gained a move that can
// throw, the exception would end the program instead of reaching the caller, so the build stops
// here.
static_assert(std::is_nothrow_move_constructible_v<AxisSelector::Variant> &&
              std::is_nothrow_move_assignable_v<AxisSelector::Variant>);
AxisSelector::AxisSelector(Variant v) : v_(std::move(v)) {}
AxisSelector::AxisSelector(const AxisSelector&) = default;
AxisSelector::AxisSelector(AxisSelector&&) noexcept = default;
AxisSelector& AxisSelector::operator=(const AxisSelector&) = default;
AxisSelector& AxisSelector::operator=(AxisSelector&&) noexcept = default;
AxisSelector::~AxisSelector() = default;
// This and the other factories return a Variant that the non-explicit constructor turns into a
// selector. The position is not checked here, because the list it refers to is known only in
// resolve_axis_position.
AxisSelector AxisSelector::index(std::uint64_t position) {
  return Variant{Index{position}};
}
AxisSelector AxisSelector::tag(AxisTag t) {
  return Variant{Tag{std::move(t)}};
}
AxisSelector AxisSelector::last() {
  return Variant{Last{}};
}
// k counts from zero at the last entry, so from_back(0) resolves like last(). The two still
// compare unequal, because operator== looks at the alternative and not at the position it denotes.
AxisSelector AxisSelector::from_back(std::uint64_t k) {
  return Variant{FromBack{k}};
}
AxisSelector AxisSelector::end() {
  return Variant{End{}};
}

// The pointer refers into this selector's own variant, so it must not be used after the selector
// is assigned to or destroyed.
const AxisTag* AxisSelector::as_tag() const {
  if (const Tag* t = std::get_if<Tag>(&v_)) return &t->tag;
  return nullptr;
}

bool operator==(const AxisSelector& a, const AxisSelector& b) {
  // The std::get calls below read from b the alternative that a holds and would throw if the two
  // differed, so this test has to come first.
  if (a.v_.index() != b.v_.index()) return false;
  // Last and End carry no data and fall to the generic lambda, where equal alternatives are
  // enough. A new alternative with a payload would also land there and compare equal whatever it
  // holds, so it needs its own lambda.
  return std::visit(npu_utils::Overloaded{
                        [&](const AxisSelector::Index& x) {
                          return x.position == std::get<AxisSelector::Index>(b.v_).position;
                        },
                        [&](const AxisSelector::Tag& x) {
                          return x.tag == std::get<AxisSelector::Tag>(b.v_).tag;
                        },
                        [&](const AxisSelector::FromBack& x) {
                          return x.k == std::get<AxisSelector::FromBack>(b.v_).k;
                        },
                        [](const auto&) { return true; },
                    },
                    a.v_);
}

// A returned position is at most n, not always below it: End yields n even for an empty list. A
// caller that may receive End must check before reading an entry there.
std::optional<std::size_t> resolve_axis_position(const AxisSelector& selector,
                                                 std::span<const AxisTagSizeStride> entries) {
  const std::size_t n = entries.size();
  return std::visit(npu_utils::Overloaded{
                        [&](const AxisSelector::Index& x) -> std::optional<std::size_t> {
                          // The comparison is made before the cast to size_t, so a large position
                          // cannot be narrowed into a valid one.
                          if (x.position < n) return static_cast<std::size_t>(x.position);
                          return std::nullopt;
                        },
                        [&](const AxisSelector::Tag& x) { return x.tag.position_in(entries); },
                        [&](const AxisSelector::Last&) -> std::optional<std::size_t> {
                          // Without this test n - 1 would wrap around for an empty list.
                          if (n > 0) return n - 1;
                          return std::nullopt;
                        },
                        [&](const AxisSelector::FromBack& x) -> std::optional<std::size_t> {
                          // With n = 4, k = 1 gives 4 - 1 - 1 = 2, k = 3 gives 0 and k = 4 gives
                          // nothing. The test keeps the unsigned subtraction from wrapping and
                          // also covers the empty list.
                          if (x.k < n) return n - 1 - static_cast<std::size_t>(x.k);
                          return std::nullopt;
                        },
                        [&](const AxisSelector::End&) -> std::optional<std::size_t> { return n; },
                    },
                    selector.variant());
}

void debug_fmt(npu_utils::Formatter& f, const AxisSelector& s) {
  std::visit(npu_utils::Overloaded{
                 [&](const AxisSelector::Index& x) {
                   npu_utils::DebugTuple(f, "Index").field(x.position).finish();
                 },
                 [&](const AxisSelector::Tag& x) {
                   npu_utils::DebugTuple(f, "Tag").field(x.tag).finish();
                 },
                 [&](const AxisSelector::Last&) { f.write("Last"); },
                 [&](const AxisSelector::FromBack& x) {
                   npu_utils::DebugTuple(f, "FromBack").field(x.k).finish();
                 },
                 [&](const AxisSelector::End&) { f.write("End"); },
             },
             s.variant());
}

}  // namespace npu_ir_common
