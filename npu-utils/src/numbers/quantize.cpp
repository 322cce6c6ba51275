// The stop paths of scalar quantisation (see quantize.h), kept out of line.
#include "npu-utils/src/numbers/quantize.h"

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/printed.h"

namespace npu_utils::detail {

void abnormal_scale(double scale) {
  invariant_failed("abnormal scale: " + display_f64(scale));
}

}  // namespace npu_utils::detail
