// Printed form of border lists.
#include "npu-utils/src/ndarray/border.h"

#include <fmt/format.h>

namespace npu_utils::nd {

// Builds the text pair by pair, with the separator ahead of each pair but the first, so an empty
// list prints as "[]".
std::string display_borders(std::span<const Border> borders) {
  std::string out = "[";
  for (std::size_t k = 0; k < borders.size(); ++k) {
    if (k != 0) out += ", ";
    out += fmt::format("({}, {})", borders[k].before, borders[k].after);
  }
  out += "]";
  return out;
}

}  // namespace npu_utils::nd
