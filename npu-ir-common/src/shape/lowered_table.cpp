// Lowered table shapes: the partition check against the chip's slices and
// the table layout over table ports, slices and the fetch network.
#include "npu-ir-common/src/shape/lowered_table.h"

#include <algorithm>
#include <bit>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/shape/size_math.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {
using npu_utils::Result;
using size_math::mul;

// Checks that a table's outer split fills the chip, and works out the axis sizes a table is laid
// out over. create() builds a map and passes it through validate(), while
// lowered_table_axis_size_map() reads the chip's config and returns a bare map that validate()
// does not see. Bad input comes back as a failed Result, and this helper turns a zero divisor into
// one.
Result<std::uint64_t> div(std::uint64_t a, std::uint64_t b) {
  if (b == 0) return npu_utils::fail(npu_utils::kDivideByZero);
  return a / b;
}
}  // namespace

Result<LoweredTableShape> LoweredTableShape::create(std::uint64_t no, std::uint64_t wo,
                                                    std::uint64_t h, std::uint64_t w) {
  LoweredTableShape s{AxisSizeMap::from_pairs(
      {{Axis::BatchOuter, no}, {Axis::WidthOuter, wo}, {Axis::Height, h}, {Axis::Width, w}})};
  TRY(s.validate());
  return s;
}

Result<void> LoweredTableShape::validate() const {
  // A record read back from a program may lack No or Wo: refused, not a stop.
  const std::uint64_t no = TRY(axis_size_map.size(Axis::BatchOuter));
  const std::uint64_t wo = TRY(axis_size_map.size(Axis::WidthOuter));
  // Zero has no set bit, so a size of 0 is refused here along with sizes such as 3 or 6.
  if (!std::has_single_bit(no) || !std::has_single_bit(wo))
    return npu_utils::fail(to_string(*this));
  const std::uint64_t num_slices = npu_config::global_config().num_slices;
  std::uint64_t product = 0;
  // Overflow is tested first: two powers of two whose product wraps, such as 2^32 x 2^32, leave 0
  // in `product`.
  if (__builtin_mul_overflow(no, wo, &product) || product != num_slices) {
    return npu_utils::fail("invalid partition layout ({} x {}) for table, should be same as {}", no,
                           wo, num_slices);
  }
  return {};
}

// With 64 slices, 16 ports, fetch width 32, 2 channels and 65536 entries: k=16, h=1, co=2, c=1,
// g=32, wo=min(64, 2048)/32=2, m=2048, n=32, no=1. With 1024 entries wo falls to 1, giving m=1024,
// n=1, no=2.
Result<AxisSizeMap> lowered_table_axis_size_map(std::uint64_t table_volume,
                                                std::uint64_t channels) {
  const npu_config::Config& config = npu_config::global_config();
  const std::uint64_t s = config.num_slices;
  const std::uint64_t p = config.num_table_ports;
  const std::uint64_t f = config.fetch_network_width;

  const std::uint64_t k = std::min(p, s);
  const std::uint64_t h = TRY(div(p, k));
  // k is not 0 here, as the division above has already failed for that.
  const std::uint64_t co = std::min(channels, s / k);
  const std::uint64_t c = TRY(div(channels, co));
  const std::uint64_t g = k * co;
  // A table volume below f x g gives wo=0 and so m=0, which the division for n reports as a zero
  // divisor.
  const std::uint64_t wo = TRY(div(std::min(s, TRY(div(table_volume, f))), g));
  const std::uint64_t m = TRY(mul(TRY(mul(TRY(mul(TRY(mul(f, g)), wo)), h)), c));
  const std::uint64_t n = TRY(div(table_volume, m));
  const std::uint64_t no = TRY(div(s, g * wo));
  // Floor divisions that leave a remainder would silently lose table
  // channels or entries.
  if (channels % co != 0) {
    return npu_utils::fail("table channels ({}) are not a multiple of the {} channel partitions",
                           channels, co);
  }
  if (table_volume % m != 0) {
    return npu_utils::fail("table volume ({}) is not a multiple of the {} entries of one row",
                           table_volume, m);
  }
  // After the remainder checks, the sizes other than No multiply to exactly table_volume.
  return AxisSizeMap::from_pairs({{Axis::Width, f},
                                  {Axis::HeightOuter, k},
                                  {Axis::Height, h},
                                  {Axis::ChannelOuter, co},
                                  {Axis::Channel, c},
                                  {Axis::WidthOuter, wo},
                                  {Axis::Batch, n},
                                  {Axis::BatchOuter, no}});
}

std::string to_string(const LoweredTableShape& s) {
  return "B_" + to_string(s.axis_size_map);
}

void debug_fmt(npu_utils::Formatter& f, const LoweredTableShape& s) {
  npu_utils::DebugStruct(f, "LoweredTableShape").field("axis_size_map", s.axis_size_map).finish();
}

}  // namespace npu_ir_common
