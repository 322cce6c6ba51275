// Printed and debug forms of the layout parameter records.
#include "npu-ir-common/src/axis/layout_params.h"

namespace npu_ir_common {

// Turns the layout parameter records into text, with to_string giving the short labelled form and
// debug_fmt the form with type and field names.
std::string to_string(const HeightWidth& hw) {
  return fmt::format("(H: {}, W: {})", hw.height, hw.width);
}

// The bounds go through display_f64, not a plain format field, so the printed form of infinities
// and fractions is decided there.
std::string to_string(const Clipping& c) {
  return fmt::format("(Min: {}, Max: {})", npu_utils::display_f64(c.min),
                     npu_utils::display_f64(c.max));
}

// The fields follow the declared order top, left, bottom, right, not clockwise order.
void debug_fmt(npu_utils::Formatter& f, const Padding& p) {
  npu_utils::DebugStruct(f, "Padding")
      .field("top", p.top)
      .field("left", p.left)
      .field("bottom", p.bottom)
      .field("right", p.right)
      .finish();
}

void debug_fmt(npu_utils::Formatter& f, const GeneralPadding& p) {
  npu_utils::DebugStruct(f, "GeneralPadding").field("begin", p.begin).field("end", p.end).finish();
}

void debug_fmt(npu_utils::Formatter& f, const HeightWidth& hw) {
  npu_utils::DebugStruct(f, "HeightWidth")
      .field("height", hw.height)
      .field("width", hw.width)
      .finish();
}

void debug_fmt(npu_utils::Formatter& f, const Clipping& c) {
  npu_utils::DebugStruct(f, "Clipping").field("min", c.min).field("max", c.max).finish();
}

void debug_fmt(npu_utils::Formatter& f, PadValue v) {
  // Only Zero is tested, so another enumerator added to PadValue would print as "Min" until this
  // line changes.
  f.write(v == PadValue::Zero ? "Zero" : "Min");
}

}  // namespace npu_ir_common
