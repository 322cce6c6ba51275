// The run-time choice of the NPU API build.
#include "oskavel-rt-core/src/npu/make_npu_api.h"

#include "oskavel-rt-core/src/npu/profiler/hint_spans.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"

namespace oskavel_rt_core::npu {

std::expected<std::shared_ptr<NpuApi>, RuntimeErrorKind> make_npu_api(
    std::shared_ptr<const RuntimeConfig> config, const device_api::DeviceFile& device,
    NpuApiOptions options) {
  // With a profiler output installed, the device's profile records become
  // spans of that trace.
  if (!options.profiling && oskavel_telemetry::profiler_enabled())
    options.profiling = std::make_shared<HintSpans>();
  if (options.single_thread) {
    auto api =
        SingleThreadNpuApiImpl::create(std::move(config), device, std::move(options.profiling));
    if (!api)
      return std::unexpected(
          RuntimeErrorKind::from(DeviceAccessError::open_failed(std::move(api.error()))));
    return std::shared_ptr<NpuApi>(std::move(*api));
  }
  return std::shared_ptr<NpuApi>(TRY(AsyncNpuApiImpl::create(
      std::move(config), device, std::move(options.executors), std::move(options.profiling))));
}

}  // namespace oskavel_rt_core::npu
