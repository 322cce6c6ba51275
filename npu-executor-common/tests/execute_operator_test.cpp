// The execution entry: refused kinds, readiness (a sub-model's model first),
// the identity shortcut, the dispatcher's answer for kinds without a
// calculation, the timing event, and the seam tests replace.
#include <gtest/gtest.h>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/fixture.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/common/operator/operator_print.h"
#include "npu-ir/src/tu_ops/corvanta/command.h"
#include "npu-utils/src/printed.h"
#include "oskavel-telemetry/src/capture.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;
using npu_ir::OperatorOption;

// The error text of a run that must fail.
std::string refusal_of(const OperatorOption& option, const TensorMap& tensors) {
  auto result = run(option, tensors);
  EXPECT_FALSE(result.has_value());
  // The expectation above records a failure but does not stop the test, so a run that succeeds
  // still needs a string here; asking a result that holds a value for its error would be invalid.
  return result ? std::string("(no error)") : result.error().to_string();
}

constexpr const char* kVoidCommand =
    "Void command shall not be translated. This is only for testing scheduling and allocation.";

TEST(ExecuteOperator, RefusedKindsAnswerWithTheirTexts) {
  TensorMap tensors = add_map();
  npu_ir::op::CorvantaCommandSpec wrapping_add;
  wrapping_add.inner = OperatorOption(npu_ir::op::Add{ix(1), ix(2), ix(3)});
  npu_ir::op::Mlir mlir;
  mlir.inputs = {ix(1)};
  mlir.outputs = {ix(3)};
  npu_ir::op::CorvantaCommand command;
  command.sram_inputs = {ix(1)};
  command.outputs = {ix(3)};
  command.inner = npu_ir::tu_ops::corvanta::Command::Void{};
  // Wrapped only after the command's fields are filled in, so the bare and the wrapped case carry
  // the same Void command and must give the same text.
  npu_ir::op::CorvantaCommandSpec wrapping_command;
  wrapping_command.inner = OperatorOption(command);
  npu_ir::op::Aten aten;
  aten.inputs = {ix(1)};
  aten.outputs = {ix(3)};
  // Texts are compared whole, so a change of wording fails the row. The default CorvantaCommand
  // differs from `command` in having no outputs set, which is why it stops at output index 0 and
  // never reaches the Void text.
  const std::vector<std::pair<OperatorOption, std::string>> cases = {
      // Refused before anything is looked up: tensor 77 does not exist.
      {npu_ir::op::IsaInstruction{}, "IsaInstruction should be handled as an executable."},
      {mlir, "mlir feature is disabled"},
      {aten, "not implemented: `use_aten_ops` feature is not set"},
      {npu_ir::op::CorvantaCommand{}, "invalid output index#0"},
      // The command reaches the interpreter, wrapped or not.
      {command, kVoidCommand},
      {wrapping_command, kVoidCommand},
      {wrapping_add, "inner must be CorvantaCommand"},
      // Add serves floats; the model's bytes beside a float are refused.
      {npu_ir::op::Add{ix(1), ix(9), ix(3)}, "not implemented: Add"},
      // Depth and space moves need labeled axes: an error, not a stop.
      {npu_ir::op::SpaceToDepth{ix(1), ix(3)}, "AxisSizeMap cannot be retreived"},
  };
  for (const auto& [option, text] : cases)
    EXPECT_EQ(refusal_of(option, tensors), text) << option.name();
}

TEST(ExecuteOperator, ReadinessNamesTheFirstInputWithoutData) {
  TensorMap tensors = add_map();
  // Only the bytes go; the shape still promises elements. Tensor 1 stays ready, so the message has
  // to name 2, not simply the first input.
  tensors[ix(2)].buffer_mut().clear();
  const OperatorOption add = npu_ir::op::Add{ix(1), ix(2), ix(3)};
  // The message embeds the debug print of the whole option, so the expected text is built with the
  // same printer and follows changes to its format.
  EXPECT_EQ(refusal_of(add, tensors),
            fmt::format("operator inputs are not ready. OperatorOption: {}, TensorIndex: "
                        "TensorIndex(2)",
                        npu_utils::debug(add)));
  // Index 5 is absent from the map, which is a lookup error with its own text, distinct from a
  // tensor that is present but has no data.
  const OperatorOption missing = npu_ir::op::Add{ix(1), ix(5), ix(3)};
  EXPECT_EQ(refusal_of(missing, tensors), "no tensor exists for 5");
}

// An input without elements has nothing to wait for, however large its
// other axes; an empty buffer of a shape with elements is not ready.
TEST(ExecuteOperator, AnInputWithoutElementsIsReady) {
  struct Row {
    std::vector<std::uint64_t> sizes;
    bool ready;
  };
  // In the second row 2^63 x 4 = 2^65 does not fit in 64 bits, and the zero comes last: a checked
  // product taken left to right would overflow before it reached the zero axis.
  const Row rows[] = {
      {{2, 0}, true},
      {{std::uint64_t{1} << 63, 4, 0}, true},
      {{2, 1}, false},
  };
  for (const Row& row : rows) {
    TensorMap tensors = add_map();
    // The buffer is empty in each row, so the shape alone decides readiness.
    tensors[ix(1)] = empty_tensor<float>(UnlabeledShape{row.sizes});
    // Noop calculates nothing, so the outcome rests on the readiness check, which must therefore
    // run before the identity shortcut.
    auto out = run(npu_ir::op::Noop{ix(1), ix(3)}, tensors);
    EXPECT_EQ(out.has_value(), row.ready) << row.sizes.size();
    if (!out)
      EXPECT_TRUE(out.error().to_string().starts_with("operator inputs are not ready."))
          << out.error().to_string();
  }
}

TEST(ExecuteOperator, SubModelReadinessChecksTheModelFirst) {
  TensorMap tensors = add_map();
  tensors[ix(9)].buffer_mut().clear();
  // With both the model and an input cleared, either could be reported; naming 9 proves that the
  // model is looked at first.
  tensors[ix(1)].buffer_mut().clear();
  const OperatorOption op = onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9));
  EXPECT_TRUE(refusal_of(op, tensors).ends_with("TensorIndex: TensorIndex(9)"));
  // The same order must hold for a second sub-model kind. Input 1 and model 9 are still cleared
  // from above.
  npu_ir::op::Tflite tflite;
  tflite.inputs = {ix(1)};
  tflite.outputs = {ix(3)};
  tflite.model = ix(9);
  EXPECT_TRUE(refusal_of(tflite, tensors).ends_with("TensorIndex: TensorIndex(9)"));
}

TEST(ExecuteOperator, IdentityKindsShareTheInputWithoutTiming) {
  TensorMap tensors = add_map();
  // The capture has to be alive before the runs, or an event they logged would be missed and the
  // final check would pass for nothing.
  oskavel_telemetry::ScopedCapture capture;
  for (OperatorOption option : {OperatorOption(npu_ir::op::Noop{ix(1), ix(3)}),
                                OperatorOption(npu_ir::op::Bridge{ix(1), ix(3)})}) {
    auto out = run(option, tensors);
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].index, ix(3));
    // The output aliases the input's storage rather than holding a copy of its bytes.
    EXPECT_TRUE((*out)[0].buffer.shares_storage_with(tensors[ix(1)].buffer()));
    EXPECT_FALSE((*out)[0].shape);
  }
  EXPECT_TRUE(capture.events().empty());
}

TEST(ExecuteOperator, TimingEventAfterASuccessfulCalculation) {
  TensorMap tensors = add_map();
  oskavel_telemetry::ScopedCapture capture;
  auto out = run(onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9)), tensors);
  ASSERT_TRUE(out) << out.error().to_string();
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, kCalculateTarget);
  EXPECT_EQ(events[0].level, oskavel_telemetry::Level::Trace);
  // The elapsed time varies from run to run, so only the text around the number is checked.
  EXPECT_TRUE(events[0].message.starts_with("elapsed time for calculate OnnxRuntime: "));
  EXPECT_TRUE(events[0].message.ends_with(" ms"));
  // A failed calculation logs nothing.
  EXPECT_FALSE(run(npu_ir::op::Add{ix(1), ix(9), ix(3)}, tensors));
  // The capture accumulates, so the count stays at 1 only if the failed Add logged nothing.
  EXPECT_EQ(capture.events().size(), 1u);
}

TEST(ExecuteOperator, ScopedOverrideAnswersUntilItEnds) {
  TensorMap tensors = add_map();
  // The real executor refuses this Add, so a success inside the block can only come from the
  // replacement.
  const OperatorOption add = npu_ir::op::Add{ix(1), ix(9), ix(3)};
  {
    // The guard needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, ending the override before the run.
    auto guard = operator_executor().override_with(
        [](const OperatorOption& option, const TensorMap&,
           const OperatorContext&) -> npu_utils::Result<std::vector<OperatorOutput>> {
          return std::vector<OperatorOutput>{{Buffer(), option.as<npu_ir::op::Add>().output, {}}};
        });
    auto result = run(add, tensors);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)[0].index, ix(3));
  }
  EXPECT_EQ(refusal_of(add, tensors), "not implemented: Add");
}

TEST(ExecuteOperator, ReceivingTensorTakesTheBufferAndDeterminedSizes) {
  TensorMap tensors;
  // Tensor 4 has two axes of undetermined size, while tensor 5 is fixed at [2]; the same
  // two-element output is offered to both.
  tensors.insert(ix(4), empty_tensor<float>(npu_ir_common::DynamicShape::undetermined(2)));
  tensors.insert(ix(5), empty_tensor<float>(UnlabeledShape{{2}}));
  const Buffer data = Buffer::from_vec(std::vector<float>{1, 2});
  const TensorShape sizes = npu_ir_common::DynamicShape::determined({1, 2});
  auto dynamic = receiving_tensor(tensors, {data, ix(4), sizes});
  ASSERT_TRUE(dynamic);
  EXPECT_EQ(dynamic->shape(), sizes);
  EXPECT_TRUE(dynamic->buffer().shares_storage_with(data));
  // A fixed shape wins over the sizes that come with the output: the tensor stays [2] and does not
  // become [1, 2].
  auto fixed = receiving_tensor(tensors, {data, ix(5), sizes});
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->shape(), TensorShape(UnlabeledShape{{2}}));
  EXPECT_EQ(receiving_tensor(tensors, {data, ix(6), {}}).error().to_string(),
            "no tensor exists for 6");
}

}  // namespace
