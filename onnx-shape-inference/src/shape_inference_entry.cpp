// Shape inference through the ONNX library: parse, infer in place with the
// global operator-schema registry, serialise into an array of exactly the
// model's size. Every exception of the library ends here as a failure.
#include "onnx-shape-inference/src/shape_inference_entry.h"

#include <exception>
#include <iostream>
#include <limits>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <onnx/defs/schema.h>
#include <onnx/onnx_pb.h>
#include <onnx/shape_inference/implementation.h>

namespace npu_ir {

InferShapesStatus infer_shapes_ffi(const std::uint8_t* const& model,
                                   const std::int32_t& model_length, const std::uint8_t& check_type,
                                   const std::uint8_t& error_mode,
                                   const std::uint8_t& enable_data_propagation,
                                   std::uint8_t** const& result_address,
                                   std::uint64_t* const& result_length, std::string& failure) {
  try {
    onnx::ModelProto m;
    google::protobuf::io::ArrayInputStream input(model, model_length);
    google::protobuf::io::CodedInputStream coded(&input);
    coded.SetTotalBytesLimit(std::numeric_limits<std::int32_t>::max());
    // The length is tested first, so a negative one never reaches the parse. Zero bytes do parse,
    // giving a model with no fields set.
    if (model_length < 0 || !m.ParseFromCodedStream(&coded)) {
      std::cerr << kUnparsableModel << '\n';
      failure = kUnparsableModel;
      return InferShapesStatus::Unparsable;
    }
    // The two switches count any non-zero byte as true; the error mode keeps its number.
    const onnx::ShapeInferenceOptions options(check_type != 0, error_mode,
                                              enable_data_propagation != 0);
    onnx::shape_inference::InferShapes(m, onnx::OpSchemaRegistry::Instance(), options);
    // This call also caches the nested sizes that the serialisation below relies on, so it must
    // follow inference and the model must not change in between.
    const std::uint64_t size = m.ByteSizeLong();
    auto* bytes = new std::uint8_t[size];
    m.SerializeWithCachedSizesToArray(bytes);
    *result_address = bytes;
    *result_length = size;
    return InferShapesStatus::Ok;
  } catch (const std::exception& e) {
    // The text is copied because the exception is gone once the handler ends.
    failure = e.what();
    return InferShapesStatus::Failed;
  }
}

void infer_shapes_free(std::uint8_t* const& result) {
  // Pairs with the `new[]` above. The caller's pointer keeps its old value, so it must not be
  // passed again.
  delete[] result;
}

}  // namespace npu_ir
