// The stop paths of scalar quantisation (see quantize.h), kept out of line.
#include "npu-utils/src/numbers/quantize.h"

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/printed.h"

namespace npu_utils::detail {

void abnormal_scale(double scale) {
  invariant_failed("abnormal scale: " + display_f64(scale));
}

void u8_difference_overflow(std::uint8_t q, std::int32_t zero_point) {
  invariant_failed(
      fmt::format("u8 code {} minus zero point {} leaves the 32-bit range", q, zero_point));
}

}  // namespace npu_utils::detail
