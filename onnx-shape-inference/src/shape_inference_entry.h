// The shape-inference entry: serialised ONNX model bytes in, the model
// completed by ONNX shape inference out, the options passed to the ONNX
// library unchanged. The only code that includes the ONNX library sits
// behind this header; callers meet it through bytes alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace npu_ir {

inline constexpr std::string_view kUnparsableModel =
    "Unable to parse model from buffer. Please check if it is a valid protobuf buffer.";

enum class InferShapesStatus : std::uint8_t {
  // The result address and length were stored.
  Ok,
  // The bytes are no model (or nest deeper than the protobuf limit); the
  // failure text is `kUnparsableModel`, also written to standard error.
  Unparsable,
  // The ONNX library refused the model (it throws on conflicting shapes
  // whatever the error mode); the failure text is its message.
  Failed,
};

// Every parameter refers to the caller's variable. On success the result
// is an array of exactly `*result_length` bytes owned by this component
// until `infer_shapes_free`; on failure nothing is stored through the two
// result pointers and `failure` says why.
InferShapesStatus infer_shapes_ffi(const std::uint8_t* const& model,
                                   const std::int32_t& model_length, const std::uint8_t& check_type,
                                   const std::uint8_t& error_mode,
                                   const std::uint8_t& enable_data_propagation,
                                   std::uint8_t** const& result_address,
                                   std::uint64_t* const& result_length, std::string& failure);

// Releases a result of `infer_shapes_ffi`; a null address does nothing. The
// caller's variable is not changed.
void infer_shapes_free(std::uint8_t* const& result);

}  // namespace npu_ir
