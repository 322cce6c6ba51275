// Lowered bias shapes: printed forms and the group partition count.
#include "npu-ir-common/src/shape/lowered_bias.h"

#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-utils/src/align.h"

namespace npu_ir_common {

// Carries no check of its own, so a count read from outside goes through try_group_partitions
// first. A count of 4 stays 4, while 5 gives 8.
std::uint64_t LoweredBiasShape::group_partitions() const {
  return npu_utils::round_up_to_power_of_two(original_group);
}

npu_utils::Result<std::uint64_t> LoweredBiasShape::try_group_partitions() const {
  // 2^63 is the largest power of two that 64 bits hold, so 2^63 itself still passes and 2^63 + 1
  // is the first count refused. The test has to come before group_partitions(), which returns a
  // plain number and cannot report the error.
  if (original_group > (std::uint64_t{1} << 63)) {
    return npu_utils::fail("original_group ({}) cannot be rounded up to a power of two",
                           original_group);
  }
  return group_partitions();
}

npu_utils::Result<void> LoweredBiasShape::check_record() const {
  // The rounded count is dropped, only its error matters here.
  TRY(try_group_partitions());
  for (Axis a : {Axis::Width, Axis::Channel, Axis::HeightOuter, Axis::WidthOuter}) {
    TRY(axis_size_map.size(a));
  }
  return {};
}

std::string to_string(const LoweredBiasShape& s) {
  return "B_" + to_string(s.axis_size_map);
}

void debug_fmt(npu_utils::Formatter& f, const LoweredBiasShape& s) {
  npu_utils::DebugStruct(f, "LoweredBiasShape")
      .field("axis_size_map", s.axis_size_map)
      .field("original_width", s.original_width)
      .field("original_group", s.original_group)
      .field("original_group_channels", s.original_group_channels)
      .field("broadcasted", s.broadcasted)
      .finish();
}

}  // namespace npu_ir_common
