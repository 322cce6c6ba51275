// The execution entry: readiness, the identity shortcut, routing by kind, the
// clipping step and the timing event.
#include "npu-executor-common/src/operator/calculate/execute_operator.h"

#include <chrono>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/src/operator/calculate/device_command/corvanta_command.h"
#include "npu-executor-common/src/operator/calculate/requantize.h"
#include "npu-executor-common/src/operator/calculate/routes.h"
#include "npu-ir-common/src/axis/layout_params.h"
#include "npu-ir/src/common/operator/kind_ops.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/common/operator/operator_inputs.h"
#include "npu-ir/src/common/operator/operator_print.h"
#include "npu-utils/src/never_destroyed.h"
#include "npu-utils/src/printed.h"
#include "oskavel-telemetry/src/callsite.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;
using npu_ir_common::TensorMap;

namespace {

constexpr std::uint32_t kTflite = npu_ir::op::Tflite::kKind;
constexpr std::uint32_t kOnnxRuntime = npu_ir::op::OnnxRuntime::kKind;
constexpr std::uint32_t kIsaInstruction = 53;
constexpr std::uint32_t kMlir = 73;
constexpr std::uint32_t kCorvantaCommand = npu_ir::op::CorvantaCommand::kKind;
constexpr std::uint32_t kCorvantaCommandSpec = npu_ir::op::CorvantaCommandSpec::kKind;
constexpr std::uint32_t kSubGraph = npu_ir::op::SubGraph::kKind;
constexpr std::uint32_t kAten = 130;

npu_utils::Result<void> check_has_data(const OperatorOption& option, const TensorMap& tensors,
                                       TensorIndex index) {
  const Tensor* tensor = TRY(tensors.get(index));
  // A tensor without elements holds all of its data in no bytes: there is
  // nothing to wait for. (Sizes are looked at only for an empty buffer.)
  if (!TRY(tensor->has_data()) && (tensor->shape().is_dynamic() || tensor->byte_size() != 0))
    return npu_utils::fail("operator inputs are not ready. OperatorOption: {}, TensorIndex: {}",
                           npu_utils::debug(option), npu_utils::debug(index));
  return {};
}

// The operator's input and output lists, walked once per call into
// per-thread storage that keeps its capacity: the lists are read before the
// operator runs, so a nested operator may walk into them again.
struct TensorListScratch {
  std::vector<TensorIndex> inputs;
  std::vector<TensorIndex> outputs;

  npu_utils::Result<void> walk(const OperatorOption& option) {
    inputs.clear();
    outputs.clear();
    npu_ir::op::TensorLists lists(&inputs, &outputs);
    return lists.nested(option);
  }
};

TensorListScratch& tensor_list_scratch() {
  thread_local TensorListScratch scratch;
  return scratch;
}

// Every tensor the operator reads holds data; a sub-model's `model` is
// checked first, then its inputs. The first failing index decides. A walk
// that failed (`listed`) is reported where the input list is needed.
npu_utils::Result<void> check_ready(const OperatorOption& option, const TensorMap& tensors,
                                    const npu_utils::Result<void>& listed,
                                    std::span<const TensorIndex> inputs) {
  auto sub_model = [&](const auto& op) -> npu_utils::Result<void> {
    TRY(check_has_data(option, tensors, op.model));
    for (TensorIndex index : op.inputs) TRY(check_has_data(option, tensors, index));
    return {};
  };
  if (const auto* op = option.get_if<npu_ir::op::Tflite>()) return sub_model(*op);
  if (const auto* op = option.get_if<npu_ir::op::OnnxRuntime>()) return sub_model(*op);
  if (!listed) return listed;
  for (TensorIndex index : inputs) TRY(check_has_data(option, tensors, index));
  return {};
}

// The clipped kinds have one output: the last one computed is held within
// the clipping, requantised onto its own element type, and becomes the only
// output.
npu_utils::Result<std::vector<OperatorOutput>> apply_clipping(
    std::vector<OperatorOutput> outputs, const npu_ir_common::Clipping& clipping,
    const TensorMap& tensors, TensorIndex first_output) {
  OperatorOutput last = TRY(pop_output(outputs));
  const Tensor* declared = TRY(tensors.get(first_output));
  Tensor clipped = declared->empty_like();
  TRY(clipped.set_buffer(std::move(last.buffer)));
  npu_ir_common::Buffer held = TRY(requantize_tensor(clipped, clipped, clipping.min, clipping.max));
  return single_output(last.index, std::move(held));
}

oskavel_telemetry::Callsite& timing_callsite() {
  static constexpr std::string_view kFields[] = {"message"};
  static constinit oskavel_telemetry::Callsite callsite{
      oskavel_telemetry::Metadata{"event", kCalculateTarget, oskavel_telemetry::Level::Trace,
                                  oskavel_telemetry::Kind::Event, kFields, __FILE__, __LINE__}};
  return callsite;
}

// Whole milliseconds since `started` on the steady clock (which never runs
// backwards, so the event cannot fail the operator).
void emit_timing(std::string_view name, std::chrono::steady_clock::time_point started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  const oskavel_telemetry::FieldValue values[] = {oskavel_telemetry::FieldValue::display(
      fmt::format("elapsed time for calculate {}: {} ms", name, ms))};
  oskavel_telemetry::dispatch_event(timing_callsite(), values);
}

}  // namespace

npu_utils::Result<std::vector<OperatorOutput>> execute_operator_on_host(
    const OperatorOption& option, const TensorMap& tensors, const OperatorContext& context) {
  const std::uint32_t kind = option.kind();
  if (kind == kIsaInstruction)
    return npu_utils::fail("IsaInstruction should be handled as an executable.");
  TensorListScratch& lists = tensor_list_scratch();
  const npu_utils::Result<void> listed = lists.walk(option);
  TRY(check_ready(option, tensors, listed, lists.inputs));
  TRY(listed);
  const TensorIndex first_output = TRY(npu_ir::output0(option));
  if (TRY(npu_ir::is_identity(option, tensors, {}))) {
    const Tensor* input = TRY(tensors.get(TRY(npu_ir::input0(option))));
    return std::vector<OperatorOutput>{{input->buffer(), first_output, std::nullopt}};
  }

  const bool timed = oskavel_telemetry::callsite_enabled(timing_callsite());
  const auto started =
      timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  std::vector<OperatorOutput> outputs;
  switch (kind) {
    case kTflite:
      outputs = TRY(tflite_route(option.as<npu_ir::op::Tflite>(), tensors, context));
      break;
    case kOnnxRuntime:
      outputs = TRY(onnx_runtime_route(option.as<npu_ir::op::OnnxRuntime>(), tensors, context));
      break;
    case kMlir:
      return npu_utils::fail("mlir feature is disabled");
    case kCorvantaCommand: {
      // The command's buffers go out as they are: no clipping, no timing.
      const auto& op = option.as<npu_ir::op::CorvantaCommand>();
      const std::vector<npu_ir_common::Buffer> buffers =
          TRY(calculate_corvanta_command(tensors, op.sram_inputs, op.trf, op.vrfs, op.vacc,
                                         op.branch_log, op.shared_output, op.outputs, *op.inner));
      return outputs_from_list(op.outputs, buffers);
    }
    case kCorvantaCommandSpec: {
      const OperatorOption& inner = *option.as<npu_ir::op::CorvantaCommandSpec>().inner;
      if (!inner.is_corvanta_command()) return npu_utils::fail("inner should be CorvantaCommand");
      return execute_operator_on_host(inner, tensors, context);
    }
    case kSubGraph:
      outputs = TRY(sub_graph_route(option.as<npu_ir::op::SubGraph>(), tensors, context));
      break;
    case kAten:
      return npu_utils::fail("not implemented: `use_aten_ops` feature is not set");
    default:
      outputs = single_output(first_output, TRY(calculate(option, tensors)));
      break;
  }
  if (const npu_ir_common::Clipping* clipping = option.clipping())
    outputs = TRY(apply_clipping(std::move(outputs), *clipping, tensors, first_output));
  if (timed) emit_timing(option.name(), started);
  return outputs;
}

npu_utils::Setting<OperatorExecutor>& operator_executor() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<npu_utils::Setting<OperatorExecutor>> setting(
      [] { return OperatorExecutor(execute_operator_on_host); });
  return setting.get();
}

npu_utils::Result<std::vector<OperatorOutput>> execute_operator(const OperatorOption& option,
                                                                const TensorMap& tensors,
                                                                const OperatorContext& context) {
  // An override's executor is held alive while it runs, even if its
  // override ends meanwhile.
  return operator_executor().with(
      [&](const OperatorExecutor& executor) { return executor(option, tensors, context); });
}

}  // namespace npu_executor
