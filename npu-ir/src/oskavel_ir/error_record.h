// Printed forms of the error record the IR layers return: a message wrapped
// around the error that caused it. The display form is the outermost
// message alone; the debug form shows each message with its source.
#pragma once

#include <string>

#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_ir {

// The message alone; causes are not shown.
std::string error_display(const npu_utils::Error& e);

// `Error { msg: "outer", source: <source> }` for a message in front of a
// cause (a context line or a wrapped error), nested down to the innermost
// error, which reads as its quoted message. `alternate` selects the
// multi-line form.
std::string error_debug(const npu_utils::Error& e, bool alternate = false);

}  // namespace npu_ir
