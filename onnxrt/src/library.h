// The ONNX Runtime C library: its path (a setting), loading it once per
// process on first use (a failed load is kept, so only ONNX Runtime work
// fails), the API-15 function table, and turning returned statuses into
// errors that always release the status.
#pragma once

#include <string>

#include "npu-utils/src/setting.h"
#include "onnxrt/src/c_api.h"
#include "onnxrt/src/error.h"

namespace onnxrt {

// Path of the library. Default: `OSKAVEL_ONNXRUNTIME_PATH` when set, else the
// copy inside the onnxruntime wheel of the project's virtual environment.
// Read once, by the first use of ONNX Runtime in the process. An absolute
// path is opened as given, a bare name is looked up on the library search
// path (never in the current folder); a relative path is refused.
npu_utils::Setting<std::string>& library_path_setting();

// The default path: the virtual environment's copy, or empty when none is found.
std::string default_library_path();

// The loaded function table, or why it could not be had (every later call
// returns the same error; loading is never retried).
const Result<const c::OrtApi*>& ort_api();

namespace detail {
// The table's entry at `index`. Without a loaded library (callers start
// with an environment, which reports the load error) or with a missing
// entry (a broken installation) the operation stops.
void* table_entry(std::size_t index);
}  // namespace detail

// The function of a slot.
template <typename S>
typename S::type fn() {
  return reinterpret_cast<typename S::type>(detail::table_entry(S::index));
}

// Success for a null status; otherwise `OrtError` with ONNX Runtime's code and
// message (invalid UTF-8 replaced), the status released in every case.
Result<void> check_status(c::OrtStatus* status);
// For calls that cannot fail in normal use: a failing status stops the
// operation with the call's name and ONNX Runtime's message.
void must_succeed(c::OrtStatus* status, const char* call);

}  // namespace onnxrt
