// Printed forms of unlabeled and dynamic shapes.
#include "npu-ir-common/src/shape/plain_shapes.h"

#include <type_traits>

namespace npu_ir_common {

// Holds a run-time shape as one of two variant alternatives, a list of sizes or a bare axis count,
// and prints it and the unlabeled shape. The printers ask sizes() first and treat a null pointer
// as the undetermined case. A default-built shape is undetermined with 0 axes, although Determined
// is the variant's first alternative.
DynamicShape::DynamicShape() : v_(Undetermined{}) {}
DynamicShape::DynamicShape(std::variant<Determined, Undetermined> v) : v_(std::move(v)) {}
// The moves below are declared noexcept, so an exception from the variant's own move would end the
// program; this stops the build instead.
static_assert(std::is_nothrow_move_constructible_v<
                  std::variant<DynamicShape::Determined, DynamicShape::Undetermined>> &&
              std::is_nothrow_move_assignable_v<
                  std::variant<DynamicShape::Determined, DynamicShape::Undetermined>>);
DynamicShape::DynamicShape(const DynamicShape&) = default;
DynamicShape::DynamicShape(DynamicShape&&) noexcept = default;
DynamicShape& DynamicShape::operator=(const DynamicShape&) = default;
DynamicShape& DynamicShape::operator=(DynamicShape&&) noexcept = default;
DynamicShape::~DynamicShape() = default;
// Shapes of different alternatives are unequal even when ndim() agrees: determined sizes [4, 4]
// differ from an undetermined shape of 2 axes.
bool operator==(const DynamicShape&, const DynamicShape&) = default;
DynamicShape DynamicShape::determined(std::vector<std::uint64_t> sizes) {
  return DynamicShape(Determined{std::move(sizes)});
}
DynamicShape DynamicShape::undetermined(std::uint64_t ndim) {
  return DynamicShape(Undetermined{ndim});
}

std::uint64_t DynamicShape::ndim() const {
  if (const auto* d = std::get_if<Determined>(&v_)) return d->sizes.size();
  return std::get<Undetermined>(v_).ndim;
}

std::string to_string(const UnlabeledShape& s) {
  return npu_utils::display_list(s.sizes);
}

std::string to_string(const DynamicShape& s) {
  if (const auto* sizes = s.sizes()) return npu_utils::display_list(*sizes) + " (dynamic)";
  std::string out = "[";
  // The first axis gets no comma, so ndim 3 gives "[?, ?, ?] (dynamic)" and ndim 0 gives "[]
  // (dynamic)".
  for (std::uint64_t i = 0; i < s.ndim(); ++i) out += i == 0 ? "?" : ", ?";
  return out + "] (dynamic)";
}

void debug_fmt(npu_utils::Formatter& f, const UnlabeledShape& s) {
  npu_utils::DebugStruct(f, "UnlabeledShape").field("sizes", s.sizes).finish();
}

void debug_fmt(npu_utils::Formatter& f, const DynamicShape& s) {
  if (const auto* sizes = s.sizes()) {
    npu_utils::DebugStruct(f, "Determined").field("sizes", *sizes).finish();
  } else {
    npu_utils::DebugStruct(f, "Undetermined").field("ndim", s.ndim()).finish();
  }
}

}  // namespace npu_ir_common
