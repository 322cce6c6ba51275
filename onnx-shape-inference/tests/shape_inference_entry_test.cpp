// The shape-inference entry over models built with the ONNX library's own
// classes: shapes are inferred, the options reach the library, bad bytes and
// the library's exceptions come back as failures, results are released.
#include <gtest/gtest.h>

#include <onnx/onnx_pb.h>

#include "onnx-shape-inference/src/shape_inference_entry.h"

namespace npu_ir {
namespace {

// Dimensions are appended, so a second call on the same value would lengthen its shape rather than
// replace it.
void set_shape(onnx::ValueInfoProto* v, std::initializer_list<std::int64_t> dims) {
  auto* t = v->mutable_type()->mutable_tensor_type();
  t->set_elem_type(onnx::TensorProto::FLOAT);
  for (std::int64_t d : dims) t->mutable_shape()->add_dim()->set_dim_value(d);
}

// X [1, 3, 4, 4] -> Relu -> Y, Y declared without a type unless `y_dims` is given.
onnx::ModelProto relu_model(std::initializer_list<std::int64_t> y_dims = {}) {
  onnx::ModelProto m;
  m.set_ir_version(8);
  auto* opset = m.add_opset_import();
  opset->set_domain("");
  // The opset version decides which definition of an operator the library looks up, so the node
  // below depends on it.
  opset->set_version(13);
  auto* g = m.mutable_graph();
  g->set_name("g");
  auto* n = g->add_node();
  n->set_op_type("Relu");
  n->add_input("X");
  n->add_output("Y");
  set_shape(g->add_input(), {1, 3, 4, 4});
  g->mutable_input(0)->set_name("X");
  auto* y = g->add_output();
  y->set_name("Y");
  // With Y left untyped, a type found on it later can only have come from inference.
  if (y_dims.size() > 0) set_shape(y, y_dims);
  return m;
}

// `model` is filled only on success; it is a parsed copy, so it stays valid after the entry's
// array is released.
struct Outcome {
  InferShapesStatus status;
  std::string failure;
  std::optional<onnx::ModelProto> model;
  std::uint64_t length = 0;
};

// Makes one full round through the entry: call, parse the result, release it. Type checking stays
// off and data propagation on, so the error mode is the only option a test varies.
Outcome infer(const std::string& bytes, std::uint8_t error_mode = 0) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  const std::uint8_t check_type = 0;
  const std::uint8_t propagate = 1;
  std::uint8_t* result = nullptr;
  std::uint64_t result_length = 0;
  std::uint8_t** result_address = &result;
  std::uint64_t* length_address = &result_length;
  Outcome out;
  out.status = infer_shapes_ffi(data, length, check_type, error_mode, propagate, result_address,
                                length_address, out.failure);
  if (out.status == InferShapesStatus::Ok) {
    onnx::ModelProto m;
    EXPECT_TRUE(m.ParseFromArray(result, static_cast<int>(result_length)));
    out.model = std::move(m);
    out.length = result_length;
  } else {
    // The pointer began as null, so this shows that a failed call stored nothing through it.
    EXPECT_EQ(result, nullptr);
  }
  // Comes after the parse, which reads from this array. It also runs after a failure, where the
  // pointer is null.
  infer_shapes_free(result);
  return out;
}

TEST(ShapeInferenceEntry, InfersTheOutputShape) {
  const onnx::ModelProto m = relu_model();
  const std::string bytes = m.SerializeAsString();
  const Outcome out = infer(bytes);
  ASSERT_EQ(out.status, InferShapesStatus::Ok) << out.failure;
  EXPECT_EQ(out.length, out.model->ByteSizeLong());
  const auto& y = out.model->graph().output(0);
  ASSERT_TRUE(y.type().has_tensor_type());
  EXPECT_EQ(y.type().tensor_type().elem_type(), onnx::TensorProto::FLOAT);
  ASSERT_EQ(y.type().tensor_type().shape().dim_size(), 4);
  EXPECT_EQ(y.type().tensor_type().shape().dim(3).dim_value(), 4);
  // The input bytes are untouched.
  EXPECT_EQ(bytes, m.SerializeAsString());
}

TEST(ShapeInferenceEntry, EmptyBytesAreAModel) {
  // A protobuf message with no fields set serialises to zero bytes, so empty input is a model
  // without a graph rather than an error.
  const Outcome out = infer("");
  ASSERT_EQ(out.status, InferShapesStatus::Ok) << out.failure;
  EXPECT_EQ(out.model->graph().node_size(), 0);
}

TEST(ShapeInferenceEntry, UnparsableBytesFail) {
  // The bytes announce a length-delimited field of five bytes but only one follows, so the parse
  // runs out of input.
  const Outcome out = infer(std::string("\x0a\x05\x01", 3));
  EXPECT_EQ(out.status, InferShapesStatus::Unparsable);
  EXPECT_EQ(out.failure, kUnparsableModel);
}

TEST(ShapeInferenceEntry, ConflictingShapesFailInsteadOfStopping) {
  // Relu keeps its input's shape, so the inferred last dimension 4 contradicts the declared 5. The
  // error mode is 0 here, and the call still fails.
  const Outcome out = infer(relu_model({1, 3, 4, 5}).SerializeAsString());
  EXPECT_EQ(out.status, InferShapesStatus::Failed);
  EXPECT_FALSE(out.failure.empty());
}

TEST(ShapeInferenceEntry, ErrorModeReachesTheLibrary) {
  // A node whose inference fails (a concatenation axis out of range):
  // passed over in error mode 0, refused in the strict mode 1.
  onnx::ModelProto m = relu_model();
  // The node now joins X with itself. X has rank 4, so valid axes run from -4 to 3 and 10 lies
  // outside.
  auto* n = m.mutable_graph()->mutable_node(0);
  n->set_op_type("Concat");
  n->add_input("X");
  auto* axis = n->add_attribute();
  axis->set_name("axis");
  axis->set_type(onnx::AttributeProto::INT);
  axis->set_i(10);
  EXPECT_EQ(infer(m.SerializeAsString(), 0).status, InferShapesStatus::Ok);
  EXPECT_EQ(infer(m.SerializeAsString(), 1).status, InferShapesStatus::Failed);
}

TEST(ShapeInferenceEntry, FreeingNullDoesNothing) {
  std::uint8_t* none = nullptr;
  infer_shapes_free(none);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace npu_ir
