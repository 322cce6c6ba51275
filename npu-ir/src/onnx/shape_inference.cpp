// Serialise, infer, decode, release: the wrapper around the shape-inference entry.
#include "npu-ir/src/onnx/shape_inference.h"

#include <limits>
#include <span>

#include "onnx-shape-inference/src/shape_inference_entry.h"

namespace npu_ir {

namespace {

// Hands a result buffer back to the component that allocated it, whatever
// happens to its bytes.
class ResultBuffer {
 public:
  ResultBuffer() = default;
  // A copy would release the same buffer twice.
  ResultBuffer(const ResultBuffer&) = delete;
  ResultBuffer& operator=(const ResultBuffer&) = delete;
  // Runs on each way out of `infer_shapes`, including failed inference and failed decoding. The
  // address is still null if the call wrote none.
  ~ResultBuffer() { infer_shapes_free(address); }

  std::span<const std::uint8_t> bytes() const {
    return address == nullptr ? std::span<const std::uint8_t>() : std::span(address, length);
  }

  // Public because `infer_shapes` passes the addresses of both members for the entry to fill in.
  std::uint8_t* address = nullptr;
  std::uint64_t length = 0;
};

}  // namespace

npu_utils::Result<onnx_pb::ModelProto> infer_shapes(const onnx_pb::ModelProto& model,
                                                    const ShapeInferenceOptions& options) {
  const std::vector<std::uint8_t> serialised = onnx_pb::encode_model_proto(model);
  // Must precede the narrowing below: 2147483647 bytes still fit the signed 32-bit length, one
  // more would not.
  if (serialised.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return npu_utils::fail(
        "the serialised model takes {} bytes; shape inference reads models below 2 GiB",
        serialised.size());
  }
  const std::uint8_t* data = serialised.data();
  const auto length = static_cast<std::int32_t>(serialised.size());
  const std::uint8_t check_type = options.check_type ? 1 : 0;
  const std::uint8_t error_mode = options.error_mode;
  const std::uint8_t propagate = options.enable_data_propagation ? 1 : 0;
  // Declared before the call and destroyed on return, so the bytes stay valid throughout decoding.
  ResultBuffer result;
  std::uint8_t** result_address = &result.address;
  std::uint64_t* result_length = &result.length;
  std::string failure;
  switch (infer_shapes_ffi(data, length, check_type, error_mode, propagate, result_address,
                           result_length, failure)) {
    case InferShapesStatus::Ok:
      break;
    case InferShapesStatus::Unparsable:
      return npu_utils::fail(std::string(kUnparsableModel));
    case InferShapesStatus::Failed:
      return npu_utils::fail("ONNX shape inference failed: {}", failure);
  }
  // Decodes with the default options, which copy the tensor contents. Borrowing would leave the
  // returned model pointing into a buffer that `result` frees on return.
  auto inferred = onnx_pb::decode_model_proto(result.bytes());
  if (!inferred) return npu_utils::fail(inferred.error().description());
  return std::move(*inferred);
}

}  // namespace npu_ir
