// libFuzzer entry for the whole compiled-program decoder: header, kind
// dispatch, every record of every program level, checksum, and the foreign
// model fallback. Decoding must fail cleanly (an error value, never a stop or
// a crash); a decoded program must encode to bytes that decode again and
// encode to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "npu-utils/src/invariant.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "program decoder property broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using npu_ir::OskavelIr;
  try {
    auto decoded = OskavelIr::from_bytes(std::span(data, size));
    if (!decoded || !decoded->level()) return 0;
    const auto first = decoded->to_bytes();
    auto again = OskavelIr::from_bytes(first);
    if (!again) broken("re-encoded program does not decode");
    if (again->to_bytes() != first) broken("re-encoding is not stable");
  } catch (const npu_utils::InvariantViolation& stop) {
    std::fprintf(stderr, "stop: %s\n", stop.what());
    broken("decoding stopped instead of failing");
  }
  return 0;
}
