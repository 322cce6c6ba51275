// Input and output names read from ONNX, TFLite, Dfg and unknown models.
#include <gtest/gtest.h>

#include "npu-ir/src/onnx/onnx_records.h"
#include "npu-ir/tests/tflite/model_builder.h"
#include "oskavel-compiler/src/model/model_reader.h"

namespace oskavel_compiler {
namespace {

using Names = std::vector<std::optional<std::string>>;
using Kind = ModelReadError::Kind;

// The size is taken before the bytes are moved away. The path matters as well as the content: an
// empty buffer named "empty.onnx" is still reported as an ONNX model below.
LoadedModel loaded(std::vector<std::uint8_t> bytes, const char* path) {
  const std::uint64_t size = bytes.size();
  return LoadedModel(size, npu_ir_common::Buffer::from_vec(std::move(bytes)),
                     std::filesystem::path(path));
}

npu_ir::onnx_pb::ValueInfoProto value(const char* name) {
  npu_ir::onnx_pb::ValueInfoProto v;
  v.name = name;
  return v;
}

// Graph inputs x, w (also an initializer) and z; outputs y and q.
LoadedModel onnx_model() {
  npu_ir::onnx_pb::ModelProto m;
  npu_ir::onnx_pb::GraphProto g;
  g.input = {value("x"), value("w"), value("z")};
  g.output = {value("y"), value("q")};
  g.initializer.emplace_back();
  g.initializer[0].name = "w";
  g.initializer[0].raw_data = npu_utils::protobuf::Bytes(std::vector<std::uint8_t>(16, 1));
  m.graph = g;
  return loaded(npu_ir::onnx_pb::encode_model_proto(m), "m.onnx");
}

// The sample TFLite model: input x, output y.
LoadedModel tflite_model() {
  return loaded(npu_ir::tflite::testing::build(npu_ir::tflite::testing::sample_spec()), "m.tflite");
}

TEST(ModelReader, OnnxNamesLeaveOutWeights) {
  const LoadedModel models[] = {onnx_model()};
  const std::uint64_t in[] = {2}, out[] = {2};
  // The two numbers are totals over all models, and the spans hold one count per model. The graph
  // lists three inputs, but w is an initializer, so x and z make up the expected two.
  auto names = parse_model(models, 2, 2, in, out);
  ASSERT_TRUE(names.has_value()) << names.error().message;
  EXPECT_EQ(names->inputs, (Names{"x", "z"}));
  EXPECT_EQ(names->outputs, (Names{"y", "q"}));
}

TEST(ModelReader, OnnxFailures) {
  const std::uint64_t one[] = {1};
  // As a protobuf key, 0x0e means field 1 with wire type 6, which does not exist, so decoding
  // fails at the first byte.
  const LoadedModel bad[] = {loaded({0x0e}, "bad.onnx")};
  EXPECT_EQ(parse_model(bad, 1, 1, one, one).error(),
            (ModelReadError{Kind::Onnx, "fail to decode ONNX model from a buffer"}));
  // No bytes at all are a valid protobuf message with every field absent. Decoding therefore
  // succeeds, and the error is about the missing graph instead.
  const LoadedModel empty[] = {loaded({}, "empty.onnx")};
  EXPECT_EQ(parse_model(empty, 1, 1, one, one).error(),
            (ModelReadError{Kind::Onnx, "the model does not contain a graph"}));
  const LoadedModel models[] = {onnx_model()};
  // The totals are right for this model; what fails is that the spans hold no count for it.
  EXPECT_EQ(parse_model(models, 2, 2, {}, {}).error(),
            (ModelReadError{Kind::Onnx, "the number of input/output in ONNX is mismatched"}));
  // Counts that disagree with the model's names are an error, not a stop.
  const std::uint64_t three[] = {3}, two[] = {2};
  auto e = parse_model(models, 3, 2, three, two);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind, Kind::Onnx);
}

TEST(ModelReader, TfliteNamesAreCutToTheCounts) {
  const LoadedModel models[] = {tflite_model()};
  const std::uint64_t one[] = {1}, zero[] = {0}, five[] = {5};
  auto names = parse_model(models, 1, 1, one, one);
  ASSERT_TRUE(names.has_value()) << names.error().message;
  EXPECT_EQ(names->inputs, (Names{"x"}));
  EXPECT_EQ(names->outputs, (Names{"y"}));
  // A count is an upper limit here: 0 drops x, while 5 outputs still give just y. The total of 1
  // is compared with the names that remain, not with the count, so this passes.
  auto cut = parse_model(models, 0, 1, zero, five);
  ASSERT_TRUE(cut.has_value()) << cut.error().message;
  EXPECT_TRUE(cut->inputs.empty());
  const LoadedModel bad[] = {loaded({1, 2, 3}, "bad.tflite")};
  EXPECT_EQ(parse_model(bad, 1, 1, one, one).error(),
            (ModelReadError{Kind::Tflite, "fail to parse TFLite from buffer"}));
  EXPECT_EQ(parse_model(models, 1, 1, {}, {}).error(),
            (ModelReadError{Kind::Tflite, "the number of input/output in TfLite is mismatched"}));
}

TEST(ModelReader, DfgAndUnknownModelsHaveNoNames) {
  const LoadedModel models[] = {loaded({1}, "graph.dfg"), loaded({2}, "model.bin")};
  // Each count yields that many empty names, so 1 and 0 inputs make one entry, and 2 and 1 outputs
  // make three.
  const std::uint64_t in[] = {1, 0}, out[] = {2, 1};
  auto names = parse_model(models, 1, 3, in, out);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->inputs, (Names{std::nullopt}));
  EXPECT_EQ(names->outputs, (Names{std::nullopt, std::nullopt, std::nullopt}));
  // The spans cover just the first model, so the second has no count. Without a known format to
  // blame, the error has a kind of its own.
  EXPECT_EQ(parse_model(models, 1, 3, std::span(in, 1), std::span(out, 1)).error().kind,
            Kind::MissingCount);
}

TEST(ModelReader, ModelsInOrderAndTotals) {
  const LoadedModel models[] = {onnx_model(), tflite_model()};
  const std::uint64_t in[] = {2, 1}, out[] = {2, 1};
  auto names = parse_model(models, 3, 3, in, out);
  ASSERT_TRUE(names.has_value()) << names.error().message;
  // Names are joined in model order and repeats are kept: the last x comes from the TFLite model.
  EXPECT_EQ(names->inputs, (Names{"x", "z", "x"}));
  EXPECT_EQ(names->outputs, (Names{"y", "q", "y"}));
  // A total that differs from the program's is an error of the model's format.
  auto e = parse_model(models, 4, 3, in, out);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind, Kind::Tflite);
  // More models than counts: the first model without one fails.
  const std::uint64_t first[] = {2};
  // The ONNX model uses up the only count, so the TFLite model after it is the one that fails.
  EXPECT_EQ(parse_model(models, 3, 3, first, first).error().message,
            "the number of input/output in TfLite is mismatched");
}

}  // namespace
}  // namespace oskavel_compiler
