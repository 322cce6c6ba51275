// Core ranges and device modes: ordering and debug forms.
#include "device-api/src/core_range.h"

#include <tuple>

namespace device_api {

std::string_view device_mode_name(DeviceMode mode) {
  switch (mode) {
    case DeviceMode::Single:
      return "Single";
    case DeviceMode::Fusion:
      return "Fusion";
    case DeviceMode::MultiCore:
      return "MultiCore";
  }
  return "Single";
}

// A strict order, fit for sorting: two equal ranges, or two `All`, are not less than each other.
bool node_order_less(const CoreRange& a, const CoreRange& b) {
  // Must come first: `All` stores 0 for both ends and would otherwise rank as the single core 0.
  if (a.is_all() || b.is_all()) return a.is_all() && !b.is_all();
  const int width_a = int{a.end()} - int{a.start()};
  const int width_b = int{b.end()} - int{b.start()};
  // Core 2 alone (width 0) comes before 0-1 (width 1), which comes before 2-3 by its first core.
  return std::tuple(width_a, a.start(), a.end()) < std::tuple(width_b, b.start(), b.end());
}

void debug_fmt(npu_utils::Formatter& f, DeviceMode mode) {
  f.write(device_mode_name(mode));
}

void debug_fmt(npu_utils::Formatter& f, const CoreRange& range) {
  if (range.is_all()) {
    f.write("All");
    return;
  }
  npu_utils::DebugTuple(f, "Range").field(range.start()).field(range.end()).finish();
}

}  // namespace device_api
