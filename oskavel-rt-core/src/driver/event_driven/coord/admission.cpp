// The admission job: diagnosis, compilation, task graph.
#include "oskavel-rt-core/src/driver/event_driven/coord/admission.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "device-api/src/list.h"
#include "npu-config/src/config_binary.h"
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
#include "npu-ir-common/src/buffer/block_pool.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "npu-ir/src/tflite/tflite_submodel.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/dag/build_dag.h"
#include "oskavel-rt-core/src/dag/from_compiled_program.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/byte_size.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/log_target.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/toolchain.h"
#include "oskavel-rt-core/src/npu/raw/raw_npu.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::driver {

namespace {

std::unexpected<DeviceAccessError> compiler_error(std::string cause) {
  return std::unexpected(
      DeviceAccessError::text(DeviceAccessError::Kind::CompilerError, std::move(cause)));
}

// Builds one interpreter of each TFLite sub-model into `cache` while the
// program loads, kept idle for the first run, which then does not build
// it. A TFLite model the interpreter cannot prepare (an operator it does
// not know, a node that fails to prepare) refuses the session here, in the
// interpreter's words, rather than failing every run. Other failures stay
// for the runs to report as before (no interpreter installed in this
// process). ONNX sub-models are still built by their first run: ONNX
// Runtime's environment, and the threads it starts, come with it.
std::expected<void, DeviceAccessError> prepare_tflite_interpreters(
    const dag::ModelEntry& entry, npu_executor::SubModelCache& cache) {
  if (!entry.external_operators || !npu_executor::installed_tflite_backend()) return {};
  for (const dag::Task& task : entry.tasks) {
    if (!task.kind.is_cpu() || task.kind.operator_index >= entry.external_operators->size())
      continue;
    const npu_ir::OperatorOption& option =
        (*entry.external_operators)[task.kind.operator_index].option;
    const auto* op = option.get_if<npu_ir::op::Tflite>();
    if (op == nullptr || op->model.value > std::numeric_limits<std::uint32_t>::max()) continue;
    auto bytes = entry.buffers.find(static_cast<std::uint32_t>(op->model.value));
    if (bytes == entry.buffers.end()) continue;
    auto lease = cache.tflite_interpreter(bytes->second.as_buffer());
    if (lease) {
      lease->keep();
      continue;
    }
    std::string text = lease.error().to_string();
    if (text.starts_with(npu_ir::tflite::kAllocateFailed))
      return compiler_error(fmt::format("the TFLite model of operator {} cannot be prepared: {}",
                                        task.kind.operator_index, text));
  }
  return {};
}

}  // namespace

std::expected<oskavel_compiler::CompileParams, DeviceAccessError> compile_params_for(
    const SessionOptions& options, npu::NpuArch arch) {
  oskavel_compiler::CompileParams params;
  if (options.compile_options) params.set_settings(*options.compile_options);
  if (options.compiler_log_path)
    if (auto set = params.set_log_path(*options.compiler_log_path); !set)
      return compiler_error(set.error().to_string());
  params.set_target(oskavel_compiler::TargetIr::Enf);
  params.set_target_npu(std::string(npu::npu_arch_name(arch)));
  if (options.dot_graph_path)
    if (auto set = params.set_dot_graph_path(*options.dot_graph_path); !set)
      return compiler_error(set.error().to_string());
  if (options.batch_config) params.set_batch_size(options.batch_config->batch_size);
  if (options.compiler_config) params.set_compiler_config(*options.compiler_config);
  return params;
}

std::expected<oskavel_compiler::CompiledModel, DeviceAccessError> compile_models(
    const SessionId& session_id, std::span<const oskavel_compiler::LoadedModel> models,
    const SessionOptions& options, npu::NpuArch arch, const std::string& description,
    std::stop_token caller_gone) {
  auto span = OSK_INFO_SPAN("telemetry", "compile",
                            (("npu_id", std::string(npu::npu_arch_variant(arch))),
                             ("hw_type", description), ("name", "Compile"), ("cat", "Runtime")));
  auto entered = span.enter();
  const auto start = std::chrono::steady_clock::now();
  if (models.size() != 1)
    OSK_INFO(kCoordLogTarget, "Compiliing {} number of models", models.size());
  for (const auto& model : models) {
    if (model.path())
      OSK_INFO(kCoordLogTarget, "[{}] compiling the model (target: {}, file: {}, size: {})",
               session_id, description, model.path()->string(), binary_size(model.size()));
    else
      OSK_INFO(kCoordLogTarget, "[{}] compiling the model (target: {}, size: {})", session_id,
               description, decimal_size(model.size()));
  }
  auto params = TRY(compile_params_for(options, arch));
  auto compiled = driver::toolchain()->compile(params, models, std::move(caller_gone));
  if (!compiled) {
    auto error = compiler_error(compiled.error().to_string());
    error.error().compiler_end = compiled.error().compiler_end();
    return error;
  }
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  OSK_INFO(kCoordLogTarget, "[{}] the model compile is successful (took {} secs)", session_id,
           secs.count());
  return std::move(*compiled);
}

AdmissionOutcome admit_model(const SessionId& session_id, std::uint32_t model_number,
                             const std::vector<DeviceHandle>& devices,
                             std::span<const oskavel_compiler::LoadedModel> models,
                             const SessionOptions& options, npu::HalType hal_type,
                             std::stop_token caller_gone) {
  // 1. Versions of each device, on real hardware libraries only.
  if (hal_type == npu::HalType::Tamrel || hal_type == npu::HalType::Xrt) {
    for (const auto& device : devices) {
      auto listing = device_api::get_device(device.id.index);
      if (!listing)
        return std::unexpected(
            DeviceAccessError::operation_failed(device.id, listing.error().to_string()));
      if (auto ok = driver::toolchain()->diagnose_device(*listing); !ok)
        return std::unexpected(DeviceAccessError::from(std::move(ok.error())));
    }
  }
  // 2. A session needs a device.
  if (devices.empty())
    return std::unexpected(DeviceAccessError::text(DeviceAccessError::Kind::NoAvailableDevice, {}));
  // 3. The first device decides the target.
  const auto& first = *devices.front().api->device();
  const npu::NpuArch arch = first.arch();
  const std::string description = first.device_description();
  // 4. Compile.
  auto compiled =
      TRY(compile_models(session_id, models, options, arch, description, std::move(caller_gone)));
  // 5-6. What the compiler gave must match what was asked.
  if (compiled.target_ir() != oskavel_compiler::TargetIr::Enf)
    npu_utils::invariant_failed("the compiled model must be an ENF");
  if (compiled.model_count() != models.size())
    npu_utils::invariant_failed(
        fmt::format("assertion `left == right` failed\n  left: {}\n right: {}",
                    compiled.model_count(), models.size()));
  // 7. The task graph, for the first device's chip configuration.
  auto chip = npu_config::decode_config(first.config().bytes);
  if (!chip)
    return std::unexpected(
        DeviceAccessError::text(DeviceAccessError::Kind::FatalError, chip.error().to_string()));
  auto entry =
      dag::build_dag(model_number, *chip, dag::to_compiled_parts(std::move(compiled.program)));
  if (!entry)
    return std::unexpected(
        DeviceAccessError::text(DeviceAccessError::Kind::FatalError, entry.error().to_string()));
  // A dynamically batched session's runs cut their outputs per request.
  if (options.batch_config && options.batch_config->is_dynamic())
    entry->dynamic_batch_size = options.batch_config->batch_size;
  // 8. Its TFLite interpreters, ready for the first run.
  entry->sub_models = std::make_shared<npu_executor::SubModelCache>();
  TRY(prepare_tflite_interpreters(*entry, *entry->sub_models));
  // 9. The admitted model.
  AdmittedModel admitted;
  admitted.session_id = session_id;
  for (const auto& device : devices) admitted.devices.push_back(device.id);
  // The model's memory goes back to the host with its last holder (the
  // session has ended): it would otherwise stay with the process.
  admitted.model = std::shared_ptr<const dag::ModelEntry>(new dag::ModelEntry(std::move(*entry)),
                                                          [](const dag::ModelEntry* model) {
                                                            delete model;
                                                            npu_ir_common::return_memory_to_host();
                                                          });
  admitted.models = std::make_shared<const ModelMetadataList>(std::move(compiled.model_metadata));
  return admitted;
}

}  // namespace oskavel_rt_core::driver
