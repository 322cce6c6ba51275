// Letters, names and parsing of axes; the checked AxisIndex conversion.
#include "npu-ir-common/src/axis/axis.h"

namespace npu_ir_common {

namespace {
// Indexed by axis_code, so the entries must stay in the enum's order: HeightOuter has code 6 and
// finds "Ho" here. parse_axis searches the same table, so a changed letter changes both printing
// and parsing.
constexpr std::array<std::string_view, kAxisCount> kLetters = {"W",  "H",  "C",  "N",  "G",
                                                               "Wo", "Ho", "Co", "No", "Go"};
constexpr std::array<std::string_view, kAxisCount> kNames = {
    "Width",      "Height",      "Channel",      "Batch",      "Group",
    "WidthOuter", "HeightOuter", "ChannelOuter", "BatchOuter", "GroupOuter"};
}  // namespace

std::string_view axis_letter(Axis a) {
  // at() throws std::out_of_range for an Axis cast from a code above 9.
  return kLetters.at(axis_code(a));
}
std::string_view axis_name(Axis a) {
  return kNames.at(axis_code(a));
}

npu_utils::Result<Axis> parse_axis(std::string_view text) {
  // Split labels are rewritten to table letters first: "H/o" becomes "Ho" and matches at code 6.
  // "W/o" has no rewrite and fails.
  std::string_view normal = text;
  if (text == "G") {
    normal = "Go";
  } else if (text == "H/o") {
    normal = "Ho";
  } else if (text == "H/i") {
    normal = "H";
  } else if (text == "C/o") {
    normal = "Co";
  } else if (text == "C/i") {
    normal = "C";
  }
  for (Axis a : kAllAxes) {
    // Group prints as "G" but parses back as GroupOuter, so that one axis does not survive a round
    // trip.
    if (a != Axis::Group && axis_letter(a) == normal) return a;
  }
  return npu_utils::fail("Invalid axis string: {}", text);
}

npu_utils::Result<AxisIndex> AxisIndex::from_position(std::uint64_t position) {
  // Must precede the narrowing cast, which would turn 256 into 0.
  if (position > 0xff) {
    return npu_utils::fail("axis position {} is out of range: a shape has at most 256 axes",
                           position);
  }
  return AxisIndex(static_cast<std::uint8_t>(position));
}

void debug_fmt(npu_utils::Formatter& f, AxisIndex i) {
  npu_utils::DebugTuple(f, "AxisIndex").field(i.value()).finish();
}

}  // namespace npu_ir_common
