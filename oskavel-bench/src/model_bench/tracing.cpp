// Setting up the benchmark's log output and trace file.
#include "oskavel-bench/src/model_bench/tracing.h"

#include "oskavel-telemetry/src/exporter/chrome/exporter.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"
#include "oskavel-telemetry/src/logging.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench {
// Sets up a run's log output and optional trace file, and later completes that file. Setup opens
// the file first, then installs the log subscriber, then registers the exporter layer, whose guard
// goes into the returned BenchTracing. The file's writer and that struct share one failure record,
// through which finish() learns of a failed write.
npu_utils::Result<void> BenchTracing::finish() {
  // The guard goes before the failure is read: dropping it completes the file, and those last
  // writes can fail too.
  guard.reset();
  if (failure)
    if (auto text = failure->text())
      return npu_utils::fail("The trace output is incomplete: {}", *text);
  return {};
}

npu_utils::Result<BenchTracing> setup_bench_tracing(const ModelBenchConfig& config) {
  std::shared_ptr<oskavel_telemetry::SwitchableExporterLayer> layer;
  BenchTracing tracing;
  if (config.trace_output) {
    auto file = oskavel_telemetry::FileWriter::create(config.trace_output->path.string(), 8192);
    if (!file) return std::unexpected(file.error());
    tracing.failure = std::make_shared<oskavel_telemetry::WriteFailure>();
    auto exporter = TRY(oskavel_telemetry::chrome::Exporter::begin(
        oskavel_telemetry::keep_write_failure(std::move(*file), tracing.failure)));
    layer = oskavel_telemetry::telemetry_layer(std::move(exporter));
  }
  const auto level =
      config.verbose ? oskavel_telemetry::LevelFilter::Info : oskavel_telemetry::LevelFilter::Error;
  if (!oskavel_telemetry::set_global_default(oskavel_telemetry::make_log_subscriber(level)))
    OSK_WARN(kModelBenchTarget,
             "logging is set up already: the benchmark keeps that set-up, so `verbose` has no "
             "effect; a trace output is still written");
  // Without a trace output `layer` is null and the guard stays empty, so finish() has nothing to
  // complete.
  if (layer) tracing.guard = TRY(oskavel_telemetry::add_layer(std::move(layer)));
  return tracing;
}

}  // namespace oskavel_bench
