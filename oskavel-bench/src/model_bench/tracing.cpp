// Setting up the benchmark's log output and trace file.
#include "oskavel-bench/src/model_bench/tracing.h"

#include "oskavel-telemetry/src/exporter/chrome/exporter.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"
#include "oskavel-telemetry/src/logging.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench {

npu_utils::Result<std::optional<oskavel_telemetry::DynamicLayerGuard>> setup_bench_tracing(
    const ModelBenchConfig& config) {
  std::shared_ptr<oskavel_telemetry::SwitchableExporterLayer> layer;
  if (config.trace_output) {
    auto file = oskavel_telemetry::FileWriter::create(config.trace_output->path.string(), 8192);
    if (!file) return std::unexpected(file.error());
    auto exporter = TRY(oskavel_telemetry::chrome::Exporter::begin(std::move(*file)));
    layer = oskavel_telemetry::telemetry_layer(std::move(exporter));
  }
  const auto level =
      config.verbose ? oskavel_telemetry::LevelFilter::Info : oskavel_telemetry::LevelFilter::Error;
  if (!oskavel_telemetry::set_global_default(oskavel_telemetry::make_log_subscriber(level)))
    OSK_WARN(kModelBenchTarget,
             "logging is set up already: the benchmark keeps that set-up, so `verbose` has no "
             "effect; a trace output is still written");
  if (!layer) return std::optional<oskavel_telemetry::DynamicLayerGuard>();
  return std::optional(TRY(oskavel_telemetry::add_layer(std::move(layer))));
}

}  // namespace oskavel_bench
