// The fuzz build's stand-in for shape inference: the model comes back as it
// went in, so a fuzzer spends its time in the runtime's own readers rather
// than in the ONNX library.
#include <algorithm>

#include "onnx-shape-inference/src/shape_inference_entry.h"

namespace npu_ir {

InferShapesStatus infer_shapes_ffi(const std::uint8_t* const& model,
                                   const std::int32_t& model_length, const std::uint8_t&,
                                   const std::uint8_t&, const std::uint8_t&,
                                   std::uint8_t** const& result_address,
                                   std::uint64_t* const& result_length, std::string& failure) {
  if (model_length < 0) {
    failure = kUnparsableModel;
    return InferShapesStatus::Unparsable;
  }
  const auto size = static_cast<std::size_t>(model_length);
  auto* bytes = new std::uint8_t[size];
  std::copy_n(model, size, bytes);
  *result_address = bytes;
  *result_length = size;
  return InferShapesStatus::Ok;
}

void infer_shapes_free(std::uint8_t* const& result) {
  delete[] result;
}

}  // namespace npu_ir
