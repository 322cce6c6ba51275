// Sub-model reading over a stub interpreter that reports chosen dimensions:
// refusals before any interpreter, builder failures, missing tensors, wide
// dimensions, and the shape adjustment with its log line.
#include <gtest/gtest.h>

#include <map>

#include "npu-ir/src/tflite/tflite_submodel.h"
#include "npu-ir/tests/tflite/model_builder.h"
#include "oskavel-telemetry/src/capture.h"

namespace npu_ir::tflite {
namespace {

class StubInterpreter final : public Interpreter {
 public:
  explicit StubInterpreter(std::map<std::int32_t, std::vector<std::int64_t>> dims)
      : dims_(std::move(dims)) {}
  std::optional<std::vector<std::int64_t>> tensor_dims(std::int32_t index) const override {
    auto it = dims_.find(index);
    if (it == dims_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::int32_t, std::vector<std::int64_t>> dims_;
};

class StubBuilder final : public InterpreterBuilder {
 public:
  std::map<std::int32_t, std::vector<std::int64_t>> dims;
  std::optional<std::string_view> failure;
  mutable int builds = 0;

  npu_utils::Result<std::unique_ptr<Interpreter>> build(const TfliteModel&) const override {
    ++builds;
    if (failure) return npu_utils::fail(std::string(*failure));
    return std::unique_ptr<Interpreter>(std::make_unique<StubInterpreter>(dims));
  }
};

// The sample model's declared shapes: x [1, 4], w [4], y [1, 4].
StubBuilder declared() {
  StubBuilder b;
  b.dims = {{0, {1, 4}}, {1, {4}}, {2, {1, 4}}};
  return b;
}

TEST(TfliteSubModel, SameShapesLogNothing) {
  const StubBuilder builder = declared();
  oskavel_telemetry::ScopedCapture capture;
  auto m = load_model(testing::build(testing::sample_spec()), builder);
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->subgraph, m->model.subgraph());
  EXPECT_TRUE(capture.layer()->events().empty());
}

TEST(TfliteSubModel, ResolvedShapesReplaceDeclaredOnes) {
  StubBuilder builder = declared();
  builder.dims[2] = {1, 10};
  auto spec = testing::sample_spec();
  (*spec.subgraphs)[0].tensors[2].shape = {};
  oskavel_telemetry::ScopedCapture capture;
  auto m = load_model(testing::build(spec), builder);
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->subgraph.tensors[2].shape, (std::vector<std::int32_t>{1, 10}));
  EXPECT_EQ(m->subgraph.tensors[0].shape, (std::vector<std::int32_t>{1, 4}));
  const auto events = capture.layer()->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, oskavel_telemetry::Level::Info);
  EXPECT_EQ(events[0].target, "npu_ir::tflite");
  EXPECT_EQ(events[0].message, "shape([]) of tensor#2 is adjusted to [1, 10]");
}

TEST(TfliteSubModel, Refusals) {
  auto two = testing::sample_spec();
  two.subgraphs->push_back(two.subgraphs->front());
  StubBuilder builder = declared();
  EXPECT_EQ(load_model(testing::build(two), builder).error().to_string(),
            "multi subgraphs are not supported");
  EXPECT_EQ(load_model(std::vector<std::uint8_t>(16, 0), builder).error().to_string(),
            "failed to load tflite model from buffer");
  EXPECT_EQ(builder.builds, 0);

  for (std::string_view failure :
       {kBuilderFailed, std::string_view("failed to build"), kInterpreterFailed, kAllocateFailed}) {
    StubBuilder failing = declared();
    failing.failure = failure;
    EXPECT_EQ(load_model(testing::build(testing::sample_spec()), failing).error().to_string(),
              failure);
  }

  StubBuilder missing = declared();
  missing.dims.erase(1);
  EXPECT_EQ(load_model(testing::build(testing::sample_spec()), missing).error().to_string(),
            "no tensor info exists for tensor#1");
  StubBuilder wide = declared();
  wide.dims[0] = {1, std::int64_t{1} << 31};
  EXPECT_EQ(load_model(testing::build(testing::sample_spec()), wide).error().to_string(),
            "out of range integral type conversion attempted");
}

}  // namespace
}  // namespace npu_ir::tflite
