// The error record's display and debug forms.
#include "npu-ir/src/oskavel_ir/error_record.h"

namespace npu_ir {

std::string error_display(const npu_utils::Error& e) {
  return e.to_string();
}

std::string error_debug(const npu_utils::Error& e, bool alternate) {
  return e.debug(alternate);
}

}  // namespace npu_ir
