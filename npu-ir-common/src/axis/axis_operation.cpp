// Printed and debug forms of recorded axis operations.
#include "npu-ir-common/src/axis/axis_operation.h"

#include "npu-utils/src/overloaded.h"

namespace npu_ir_common {

namespace {
using Op = AxisOperation;
}  // namespace

// Visits the variant with one lambda per alternative and no catch-all, as debug_fmt does below, so
// a new alternative in AxisOperation fails to compile until both functions handle it. The lambdas
// must also share one return type, which std::visit requires.
std::string to_string(const AxisOperation& op) {
  return std::visit(
      npu_utils::Overloaded{
          [](const Op::Pad& x) { return fmt::format("Pad A{} {}", x.axis, x.padding); },
          [](const Op::Split& x) { return fmt::format("Split A{} {}", x.axis, x.inner_size); },
          [](const Op::Permute& x) { return "Permute " + npu_utils::display_list(x.permutation); },
          [](const Op::Slice& x) { return fmt::format("Slice A{} {}", x.axis, x.slicing); },
          [](const Op::Merge& x) {
            // Only the outer axis is stored; the inner one is taken to be the next position, so
            // outer_axis 1 with inner_size 4 prints "Merge A1 A2 4". The debug form shows just the
            // stored outer_axis.
            return fmt::format("Merge A{} A{} {}", x.outer_axis, x.outer_axis + 1, x.inner_size);
          },
          [](const Op::Tile& x) { return fmt::format("Tile A{} {}", x.axis, x.amount); },
          [](const Op::Untile& x) { return fmt::format("Untile A{} {}", x.axis, x.amount); },
      },
      op.op);
}

std::string to_string(const AxisOperations& ops) {
  std::string out;
  // The space and newline follow the last operation too, so a Pad and a Tile give "Pad A3 4 \nTile
  // A0 3 \n". Code that compares or splits this text has to expect the trailing pair.
  for (const AxisOperation& op : ops.inner) out += to_string(op) + " \n";
  return out;
}

void debug_fmt(npu_utils::Formatter& f, const AxisOperation& op) {
  using npu_utils::DebugStruct;
  std::visit(
      npu_utils::Overloaded{
          [&](const Op::Pad& x) {
            DebugStruct(f, "Pad").field("axis", x.axis).field("padding", x.padding).finish();
          },
          [&](const Op::Split& x) {
            DebugStruct(f, "Split")
                .field("axis", x.axis)
                .field("inner_size", x.inner_size)
                .finish();
          },
          [&](const Op::Permute& x) {
            DebugStruct(f, "Permute").field("permutation", x.permutation).finish();
          },
          [&](const Op::Slice& x) {
            DebugStruct(f, "Slice").field("axis", x.axis).field("slicing", x.slicing).finish();
          },
          [&](const Op::Merge& x) {
            DebugStruct(f, "Merge")
                .field("outer_axis", x.outer_axis)
                .field("inner_size", x.inner_size)
                .finish();
          },
          [&](const Op::Tile& x) {
            DebugStruct(f, "Tile").field("axis", x.axis).field("amount", x.amount).finish();
          },
          [&](const Op::Untile& x) {
            DebugStruct(f, "Untile").field("axis", x.axis).field("amount", x.amount).finish();
          },
      },
      op.op);
}

void debug_fmt(npu_utils::Formatter& f, const AxisOperations& ops) {
  // The vector is passed as one field, so its operations appear in their struct form, not as the
  // short "Pad A3 4" text.
  npu_utils::DebugStruct(f, "AxisOperations").field("inner", ops.inner).finish();
}

}  // namespace npu_ir_common
