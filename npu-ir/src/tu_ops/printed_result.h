// A layout or type computed from a stage record, as the records' debug forms
// print it beside their stored fields.
#pragma once

#include "npu-ir/src/codec/codec.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_ir::codec {

// The value, or `Err("..")`; `Ok(..)` around the value when asked.
template <typename T>
struct PrintedResult {
  const npu_utils::Result<T>& result;
  bool wrap_ok = false;
};

template <typename T>
void debug_fmt(npu_utils::Formatter& f, const PrintedResult<T>& p) {
  if (!p.result) {
    npu_utils::DebugTuple(f, "Err").field(p.result.error().message()).finish();
  } else if (p.wrap_ok) {
    npu_utils::DebugTuple(f, "Ok").field(Debugged{*p.result}).finish();
  } else {
    Codec<T>::debug(f, *p.result);
  }
}

}  // namespace npu_ir::codec
