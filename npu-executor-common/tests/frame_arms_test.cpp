// The arms that compute nothing, called through the dispatcher itself (the
// entry's readiness check and identity shortcut would answer first): the
// identity kinds share their input's storage without looking the output up,
// the refused kinds answer with their texts on an empty map, and a routed
// kind reaching the dispatcher is an invariant stop.
#include <gtest/gtest.h>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-utils/src/invariant.h"

namespace npu_executor::testing {
namespace {

using npu_ir::OperatorOption;
namespace op = npu_ir::op;

TEST(FrameArms, IdentityKindsShareTheInputWithTheOutputAbsent) {
  // The output index 7 is not in the map; a Retype to another width would
  // not pass the entry's identity test, and the arm still shares.
  const TensorMap tensors =
      map_of({tensor_of(nhwc(1, 2, 2, 1), qi8(3, 0.5), std::vector<std::int8_t>{1, -2, 3, -4})});
  const std::vector<OperatorOption> kinds = {
      op::Reshape{ix(0), ix(7)},
      op::Retype{ix(0), ix(7)},
      op::LowLevelRetype{ix(0), ix(7)},
      op::Move{ix(0), ix(7)},
      op::Bridge{ix(0), ix(7)},
      op::Noop{ix(0), ix(7)},
      op::TensorDmaIdentityUsingSramAndScratchPad{ix(0), ix(7)}};
  for (const OperatorOption& option : kinds) {
    auto out = calculate(option, tensors);
    ASSERT_TRUE(out) << option.name() << ": " << out.error().to_string();
    EXPECT_TRUE(out->shares_storage_with(tensors[ix(0)].buffer())) << option.name();
    EXPECT_EQ(out->len(), 4u);
    // The input missing is the lookup's error.
    EXPECT_EQ(calculate(option, TensorMap()).error().to_string(), "no tensor exists for 0")
        << option.name();
  }
}

TEST(FrameArms, RefusedKindsAnswerOnAnEmptyMap) {
  const std::vector<std::pair<OperatorOption, std::string>> cases = {
      {op::IsaInstruction{},
       "internal error: entered unreachable code: Invalid op, IsaInstruction should be executed "
       "by 'npu-executor', or be compiled."},
      {op::Not{ix(1), ix(2)}, "not yet implemented: Not"},
      {op::Equal{ix(1), ix(2), ix(3)}, "not yet implemented: Equal"},
      {op::Less{ix(1), ix(2), ix(3)}, "not yet implemented: Less"},
      {op::And{ix(1), ix(2), ix(3)}, "not yet implemented: And"},
      {op::GreaterOrEqual{ix(1), ix(2), ix(3)}, "not yet implemented: GreaterOrEqual"},
      {op::InstanceNormalization{}, "not yet implemented: InstanceNormalization"},
      {op::ScatterElements{}, "not yet implemented: ScatterElements"},
      {op::Where{}, "not yet implemented: Where"},
      {op::ConvTranspose{}, "not yet implemented: ConvTranspose"},
      {op::Primitive{}, "not yet implemented"},
      {op::BcqConv{}, "BcqConv is not supported without use_aten_ops feature"},
      {op::BcqLinear{}, "BcqLinear is not supported without use_aten_ops feature"},
      {op::VirtualTensorUnit{}, "not yet implemented: implement it"},
  };
  for (const auto& [option, text] : cases) {
    auto out = calculate(option, TensorMap());
    ASSERT_FALSE(out) << option.name();
    EXPECT_EQ(out.error().to_string(), text);
  }
}

TEST(FrameArms, RoutedKindsStopInTheDispatcher) {
  const std::vector<OperatorOption> routed = {op::Tflite{},
                                              op::OnnxRuntime{},
                                              op::Mlir{},
                                              op::CorvantaCommand{},
                                              op::CorvantaCommandSpec{},
                                              op::SubGraph{},
                                              op::Aten{}};
  for (const OperatorOption& option : routed) {
    try {
      (void)calculate(option, TensorMap());
      ADD_FAILURE() << option.name() << " returned";
    } catch (const npu_utils::InvariantViolation& stop) {
      EXPECT_EQ(stop.text(), "internal error: entered unreachable code") << option.name();
    }
  }
}

}  // namespace
}  // namespace npu_executor::testing
