// libFuzzer target: the compiler's responses and the compile summary, read
// from arbitrary bytes; a decoded summary must encode back to what was read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "npu-utils/src/invariant.h"
#include "oskavel-compiler/src/bridge/compile_summary.h"
#include "oskavel-compiler/src/bridge/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span bytes(data, size);
  (void)oskavel_compiler::decode_get_version_response(bytes);
  if (auto response = oskavel_compiler::decode_compile_response(bytes)) {
    if (auto* out = std::get_if<oskavel_compiler::CompilerOutput>(&response->result)) {
      (void)oskavel_compiler::decode_compile_summary(out->compile_summary.view());
    }
  }
  if (auto summary = oskavel_compiler::decode_compile_summary(bytes)) {
    const auto again = oskavel_compiler::encode_compile_summary(*summary);
    auto round = oskavel_compiler::decode_compile_summary(again);
    if (!round || !(*round == *summary)) npu_utils::invariant_failed("summary round trip");
  }
  return 0;
}
