// libFuzzer entry for the ONNX model decoder alone: any bytes decode to a
// model or fail with a description (never a stop or a crash); a decoded
// model encodes to bytes that decode to the same model, stably.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "npu-ir/src/onnx/onnx_records.h"
#include "npu-utils/src/invariant.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "ONNX decoder property broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace npu_ir::onnx_pb;
  try {
    auto model = decode_model_proto(std::span(data, size));
    if (!model) return 0;
    const auto first = encode_model_proto(*model);
    auto again = decode_model_proto(first);
    if (!again) broken("encoded model does not decode");
    // Float data compare by value and a NaN is unequal to itself: a model
    // holding one is held to its encoding, bit for bit, below.
    const bool comparable = *model == *model;
    if (comparable && !(*again == *model)) broken("decoding the encoding gives another model");
    if (encode_model_proto(*again) != first) broken("encoding is not stable");
  } catch (const npu_utils::InvariantViolation& stop) {
    std::fprintf(stderr, "stop: %s\n", stop.what());
    broken("decoding stopped instead of failing");
  }
  return 0;
}
