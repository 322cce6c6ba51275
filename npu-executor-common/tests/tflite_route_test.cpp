// The TFLite route over a fake interpreter: each step's text, the input size
// check, model inputs without a buffer zero-filled, the output count, and the
// cache's pool of interpreters (reused with variables reset, a failed one
// dropped).
#include <gtest/gtest.h>

#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
#include "npu-executor-common/src/tflite/tflite_interpreter.h"
#include "npu-executor-common/tests/fixture.h"
#include "npu-ir/tests/tflite/model_builder.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;
using npu_ir::OperatorOption;

// Shared by reference between a backend and the interpreters it builds, so a test declares it
// before the guard and the cache; locals die in reverse order, and the log outlives both.
struct FakeLog {
  int built = 0;
  int resets = 0;
  std::vector<std::pair<std::int32_t, std::vector<std::byte>>> writes;
};

// Tensors sized by the model (4-byte floats, 1-byte others); invoke copies
// the first input into every output, or fails on request.
class FakeInterpreter final : public TfliteInterpreter {
 public:
  // Sizes every tensor from its shape: x[1, 4] of floats gets 4 x 1 x 4 = 16 bytes and w[4] of i8
  // gets 4. These sizes are what the route's input check reports.
  FakeInterpreter(const npu_ir::tflite::TfliteModel& model, FakeLog& log, bool fail_invoke)
      : log_(log), fail_invoke_(fail_invoke), subgraph_(model.subgraph()) {
    for (const auto& t : subgraph_.tensors) {
      std::uint64_t n = t.type == 0 ? 4 : 1;
      for (std::int32_t d : t.shape) n *= static_cast<std::uint64_t>(d);
      tensors_.emplace_back(n, std::byte{0xEE});  // stale bytes, as after an earlier run
    }
  }
  // The negative test comes first, since a negative index cast to size_t would turn into a huge
  // one. An index without a tensor gives nullopt, not an error.
  std::optional<std::uint64_t> byte_size(std::int32_t index) const override {
    if (index < 0 || static_cast<std::size_t>(index) >= tensors_.size()) return std::nullopt;
    return tensors_[index].size();
  }
  // The caller must pass a valid index and no more bytes than byte_size gives for it. The log
  // keeps its own copy of the bytes, so tests can inspect a write after the operator has returned.
  npu_utils::Result<void> write(std::int32_t index, std::span<const std::byte> bytes) override {
    log_.writes.emplace_back(index, std::vector<std::byte>(bytes.begin(), bytes.end()));
    std::copy(bytes.begin(), bytes.end(), tensors_[index].begin());
    return {};
  }
  npu_utils::Result<Buffer> read(std::int32_t index) const override {
    return Buffer::copy_bytes(tensors_[index]);
  }
  std::vector<std::int32_t> outputs() const override { return subgraph_.outputs; }
  // Needs at least one model input. Assigning the whole vector gives the output the first input's
  // size, which suits the sample model, where x and y are both 16 bytes. The second input never
  // shows in the output, so tests look for it in the log's writes.
  bool invoke() override {
    if (fail_invoke_) return false;
    for (std::int32_t o : subgraph_.outputs) tensors_[o] = tensors_[subgraph_.inputs[0]];
    return true;
  }
  // Counts the call and leaves the tensors alone; the cache test reads the count to tell reuse
  // from a fresh build.
  void reset_variables() override { ++log_.resets; }

 private:
  FakeLog& log_;
  bool fail_invoke_;
  npu_ir::tflite::SubgraphInfo subgraph_;
  std::vector<std::vector<std::byte>> tensors_;
};

class FakeBackend final : public TfliteBackend {
 public:
  FakeBackend(FakeLog& log, std::string build_error = "", bool fail_invoke = false)
      : log_(log), build_error_(std::move(build_error)), fail_invoke_(fail_invoke) {}
  npu_utils::Result<std::unique_ptr<TfliteInterpreter>> build(
      const npu_ir::tflite::TfliteModel& model) const override {
    // A failed build returns before the count, so `built` holds only interpreters really handed
    // out.
    if (!build_error_.empty()) return npu_utils::fail(build_error_);
    ++log_.built;
    return std::make_unique<FakeInterpreter>(model, log_, fail_invoke_);
  }

 private:
  FakeLog& log_;
  std::string build_error_;
  bool fail_invoke_;
};

// x[1, 4] f32 (tensor 0) and w[4] i8 (tensor 1) in, y[1, 4] f32 (tensor 2) out.
std::string two_input_model() {
  auto spec = npu_ir::tflite::testing::sample_spec();
  (*spec.subgraphs)[0].inputs = {0, 1};
  // The iterator pair copies by length, so the zero bytes inside a flatbuffer survive the move
  // into a string.
  const auto bytes = npu_ir::tflite::testing::build(spec);
  return std::string(bytes.begin(), bytes.end());
}

// Operands by index: 1 fits x (16 bytes), 2 fits w (4 bytes), 3 is the output, 4 is three floats
// and so too short for x, and 9 is the model that tflite_op names. Inserting again at 9 swaps the
// model under an unchanged operator.
TensorMap tflite_map() {
  TensorMap m;
  m.insert(ix(1), tensor_of<float>({4}, {1, 2, 3, 4}));
  m.insert(ix(2), tensor_of<std::uint8_t>({4}, {5, 6, 7, 8}));
  m.insert(ix(3), empty_tensor<float>(UnlabeledShape{{4}}));
  m.insert(ix(4), tensor_of<float>({3}, {1, 2, 3}));
  m.insert(ix(9), model_tensor(two_input_model()));
  return m;
}

npu_ir::op::Tflite tflite_op(std::vector<TensorIndex> inputs, std::vector<TensorIndex> outputs) {
  npu_ir::op::Tflite op;
  op.inputs = std::move(inputs);
  op.outputs = std::move(outputs);
  op.model = ix(9);
  return op;
}

TEST(TfliteRoute, EachStepsText) {
  TensorMap tensors = tflite_map();
  const OperatorOption op = tflite_op({ix(1), ix(2)}, {ix(3)});
  // Must run before the first override, while no backend is installed.
  EXPECT_EQ(error_of(op, tensors), "no TFLite interpreter is installed");
  FakeLog log;
  for (const char* text : {"failed to build model", "failed to create InterpreterBuilder",
                           "failed to build", "failed to allocate tensors"}) {
    // The guard lives for one turn of the loop, so each failing backend is gone before the next is
    // installed.
    auto guard = tflite_backend().override_with(std::make_shared<FakeBackend>(log, text));
    EXPECT_EQ(error_of(op, tensors), text);
  }
  auto guard = tflite_backend().override_with(std::make_shared<FakeBackend>(log));
  EXPECT_EQ(error_of(op, tensors), "(no error)");
  // Three floats are 12 bytes where x takes 16.
  EXPECT_EQ(error_of(tflite_op({ix(4)}, {ix(3)}), tensors),
            "input tensor#0(16B) has given invalid buffer(12B)");
  EXPECT_EQ(error_of(tflite_op({ix(1)}, {ix(3), ix(2)}), tensors),
            "the model has 1 outputs but the operator lists 2");
  {
    // Overrides the working backend for this block only; the check after it runs on the working
    // one again, so its message comes from the model bytes and not from invoke.
    auto failing = tflite_backend().override_with(std::make_shared<FakeBackend>(log, "", true));
    EXPECT_EQ(error_of(op, tensors), "failed to invoke interpreter");
  }
  tensors.insert(ix(9), model_tensor("not a flatbuffer at all"));
  EXPECT_EQ(error_of(op, tensors), "failed to load tflite model from buffer");
}

TEST(TfliteRoute, OneBufferForTwoInputsZeroFillsTheSecond) {
  TensorMap tensors = tflite_map();
  FakeLog log;
  auto guard = tflite_backend().override_with(std::make_shared<FakeBackend>(log));
  auto out = execute_operator(tflite_op({ix(1)}, {ix(3)}), tensors, {});
  ASSERT_TRUE(out) << out.error().to_string();
  // Asserted before writes[1] is read. One write per model input is expected, even though the
  // operator lists a single buffer.
  ASSERT_EQ(log.writes.size(), 2u);
  EXPECT_EQ(log.writes[1].first, 1);
  // w takes 4 bytes, so the fill is sized by the model's tensor and not by a buffer of the
  // operator.
  EXPECT_EQ(log.writes[1].second, std::vector<std::byte>(4, std::byte{0}));
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].index, ix(3));
  EXPECT_EQ(values_of<float>((*out)[0].buffer), (std::vector<float>{1, 2, 3, 4}));
  // A third buffer beyond the model's inputs is ignored.
  log.writes.clear();
  // ix(4) would fail the size check if it were matched to x, so success and two writes show that
  // it was never used.
  ASSERT_TRUE(execute_operator(tflite_op({ix(1), ix(2), ix(4)}, {ix(3)}), tensors, {}));
  EXPECT_EQ(log.writes.size(), 2u);
}

TEST(TfliteRoute, CachedInterpretersAreReusedWithVariablesReset) {
  TensorMap tensors = tflite_map();
  FakeLog log;
  auto guard = tflite_backend().override_with(std::make_shared<FakeBackend>(log));
  SubModelCache cache;
  const OperatorOption op = tflite_op({ix(1), ix(2)}, {ix(3)});
  for (int i = 0; i < 3; ++i) {
    auto out = execute_operator(op, tensors, {.sub_models = &cache});
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(values_of<float>((*out)[0].buffer), (std::vector<float>{1, 2, 3, 4}));
  }
  // The first run builds; the second and third take the idle interpreter and reset it first, hence
  // one build and two resets over three runs.
  EXPECT_EQ(log.built, 1);
  EXPECT_EQ(log.resets, 2);
  // The pool is looked up by the model's buffer. The interpreter is back in it after each good
  // run, ready for the next.
  EXPECT_EQ(cache.idle_tflite_interpreters(tensors[ix(9)].buffer()), 1u);
  // A failed run drops its interpreter.
  EXPECT_EQ(error_of(tflite_op({ix(4)}, {ix(3)}), tensors, &cache),
            "input tensor#0(16B) has given invalid buffer(12B)");
  // The failing run took the one idle interpreter and did not give it back, so the count falls
  // from 1 to 0.
  EXPECT_EQ(cache.idle_tflite_interpreters(tensors[ix(9)].buffer()), 0u);
  // A model that cannot be read keeps failing, read once.
  tensors.insert(ix(9), model_tensor("garbage"));
  EXPECT_EQ(error_of(op, tensors, &cache), "failed to load tflite model from buffer");
  EXPECT_EQ(error_of(op, tensors, &cache), "failed to load tflite model from buffer");
}

}  // namespace
