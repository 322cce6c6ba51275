// The CPU task job and its trace line.
#include "oskavel-rt-core/src/driver/event_driven/cpu_task.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/session/output_length.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::driver {

namespace {
constexpr std::string_view kInferenceLogTarget = "oskavel_rt_core::driver::event_driven::inference";

std::string trimmed(std::string text) {
  const char* space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string operator_name(const npu_ir::Operator& op) {
  return std::string(op.option.name());
}
std::string operator_text(const npu_ir::Operator& op) {
  return trimmed(npu_ir::to_string(op));
}

// The operator's outputs as task results, in the calculator's order, each
// with its tensor index and its bytes in a host buffer. `room` is an
// emptied list whose storage is reused.
npu_utils::Result<std::vector<CpuTaskOutput>> cpu_task_results(
    std::vector<npu_executor::OperatorOutput> computed, const npu_ir_common::TensorMap& tensors,
    std::vector<CpuTaskOutput> room) {
  std::vector<CpuTaskOutput> outputs = std::move(room);
  outputs.clear();
  outputs.reserve(computed.size());
  for (npu_executor::OperatorOutput& out : computed) {
    if (out.index.value > std::numeric_limits<std::uint32_t>::max())
      npu_utils::invariant_failed("out of range integral type conversion attempted");
    // The receiving tensor's sizes (no copy of the tensor record).
    const npu_ir_common::Tensor* declared = TRY(tensors.get(out.index));
    // A receiver of fixed sizes takes exactly its bytes: more or fewer
    // would be cut or read past by whoever reads it next.
    if (!declared->shape().is_dynamic()) {
      const std::uint64_t described = declared->byte_size();
      const auto& name = declared->name();
      if (auto error = session::output_length_error(
              {name.empty() ? std::nullopt : std::optional<std::string_view>(name), described,
               described},
              out.buffer.len()))
        return std::unexpected(npu_utils::Error(std::move(*error)));
    }
    // The output's own storage is taken over as it is (a sub-model's output
    // is written where it stays); storage still shared (an input passed
    // through, a constant) goes back as it is, for the run to settle: only
    // it knows whether the input's bytes are still wanted.
    const auto index = static_cast<std::uint32_t>(out.index.value);
    if (!out.buffer.is_empty() && !out.buffer.is_unique())
      outputs.push_back({index, npu::HostBuffer(), std::move(out.buffer)});
    else
      outputs.push_back({index, npu::HostBuffer::adopt(std::move(out.buffer)), {}});
  }
  return outputs;
}

}  // namespace

CpuTaskOutputs run_cpu_task(CpuTaskJob job) {
  // The clock is read for the trace line only.
  const bool trace = rt_log_enabled(LogLevel::Trace, kInferenceLogTarget);
  const auto started =
      trace ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  const auto& ops = *job.external_operators;
  if (job.operator_index >= ops.size())
    npu_utils::invariant_failed(fmt::format(
        "index out of bounds: the len is {} but the index is {}", ops.size(), job.operator_index));
  const npu_ir::Operator& op = ops[job.operator_index];

  // The span covers the calculation only; its fields are built only when
  // INFO spans are kept, and the operator's texts only where it is exported.
  auto computed = [&] {
    using oskavel_telemetry::deferred;
    auto span = OSK_INFO_SPAN(
        "telemetry", "calculate_multi_outputs",
        (("name", deferred<operator_name>(job.external_operators, op)),
         ("cat", oskavel_telemetry::StaticText("Runtime")), ("operator_index", job.operator_index),
         ("external_operator", deferred<operator_text>(job.external_operators, op))));
    auto entered = std::move(span).enter();
    const npu_executor::OperatorContext context{.sub_models = job.sub_models.get()};
    return npu_executor::execute_operator(op.option, job.tensors, context);
  }();
  if (!computed) return {std::move(job.tensors), std::unexpected(std::move(computed.error()))};

  auto results = cpu_task_results(std::move(*computed), job.tensors, std::move(job.outputs));
  if (!results) return {std::move(job.tensors), std::unexpected(std::move(results).error())};
  if (trace) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
    std::vector<std::uint32_t> indices;
    for (const auto& o : *results) indices.push_back(o.index);
    rt_log(LogLevel::Trace, kInferenceLogTarget,
           fmt::format("[Run {}][Task {}] CpuTask({}), Elapsed {} us, Outputs: [{}]", job.run_id,
                       job.task_id, job.operator_index, us, fmt::join(indices, ",")));
  }
  return {std::move(job.tensors), std::move(*results)};
}

}  // namespace oskavel_rt_core::driver
