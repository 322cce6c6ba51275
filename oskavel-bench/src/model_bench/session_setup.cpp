// Preparing the benchmark's runtime and session options.
#include "oskavel-bench/src/model_bench/session_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "oskavel-rt-core/src/diagnostics/diagnostics.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench {

using oskavel_rt_core::RuntimeErrorKind;

oskavel_rt_core::SessionOptions bench_session_options(
    const std::filesystem::path& model_path, std::uint64_t input_queue_size,
    std::uint64_t worker_num, std::optional<oskavel_compiler::CompilerConfig> compiler_config,
    std::optional<std::uint64_t> batch_size) {
  oskavel_rt_core::SessionOptions options;
  options = oskavel_rt_core::enable_dot_graph(std::move(options), model_path.string());
  // The extension is compared exactly: "model.enf" keeps its compiled form and only warns, while
  // "model.onnx" takes the compiler config and batch size. A path with no extension takes neither
  // branch.
  if (model_path.has_extension()) {
    if (model_path.extension() == ".enf") {
      OSK_WARN(kModelBenchTarget,
               "The model is already compiled as ENF format. Both batch size and compiler config "
               "won't be effective, but the batch size will be used to calculate to QPS if given");
    } else {
      if (compiler_config) options.compiler_config = std::move(*compiler_config);
      // Compile options are set only for a given batch size; otherwise the session options keep
      // what they had.
      if (batch_size)
        options.compile_options = oskavel_compiler::CompileSettings::defaults()
                                      .set_batch_size(*batch_size)
                                      .set_option_5(false);
    }
  }
  // These two apply to compiled models as well, so they stay outside the extension's branches.
  options.worker_num = worker_num;
  options.input_queue_size = input_queue_size;
  return options;
}

npu_utils::Result<ModelBenchSetup> prepare_bench_session(
    const std::filesystem::path& model_path, std::uint64_t input_queue_size,
    std::uint64_t io_thread_num, oskavel_rt_core::RuntimeConfig runtime_config,
    std::uint64_t worker_num, std::optional<oskavel_compiler::CompilerConfig> compiler_config,
    std::optional<std::uint64_t> batch_size, std::stop_token stop) {
  // Before anything starts: no device is opened and no compiler started for
  // a model that is not there or cannot be read. Opened without waiting (a
  // FIFO would wait for a writer); what is no regular file is refused by the
  // runtime's reading, with its text.
  const int fd = ::open(model_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return npu_utils::fail(
        RuntimeErrorKind::io_error(model_path.string(), device_api::OsError::from_errno(errno))
            .to_string());
  ::close(fd);
  // The separate argument wins over any thread count already in the configuration passed in.
  runtime_config.io_thread_num = io_thread_num;
  // The stop is handed to the creation alone; nothing after it in this function looks at it.
  auto runtime = oskavel_rt_core::Runtime::create(
      std::move(runtime_config), oskavel_rt_core::NpuApiBuild::Threaded, std::move(stop));
  if (!runtime) return npu_utils::fail(runtime.error().to_string());
  // Built only once the runtime exists, so a failed creation returns without the warning about
  // compiled models.
  auto options = bench_session_options(model_path, input_queue_size, worker_num,
                                       std::move(compiler_config), batch_size);
  // The options get their own copy of the runtime, which has to be made before the next line moves
  // it into the result. The session and the set-up thus both refer to it.
  options.runtime = *runtime;
  return ModelBenchSetup{std::move(*runtime), std::move(options)};
}

npu_utils::Result<ModelBenchSetup> prepare(const ModelBenchConfig& config, std::stop_token stop) {
  oskavel_rt_core::RuntimeConfig runtime_config;
  // Without configured devices the default runtime configuration goes on unchanged.
  if (config.devices) {
    auto parsed = oskavel_rt_core::parse_device_option(std::move(runtime_config), *config.devices);
    // A device option that does not parse ends the preparation here, before the model file is
    // opened.
    if (!parsed) return npu_utils::fail(parsed.error().to_string());
    runtime_config = std::move(*parsed);
  }
  // The configuration is const, so its compiler config is copied and the caller can use it again;
  // only the local runtime configuration and the stop are moved.
  return prepare_bench_session(config.model_path, config.input_queue_size, config.io_thread_num,
                               std::move(runtime_config), config.worker_num, config.compiler_config,
                               config.batch_size, std::move(stop));
}

}  // namespace oskavel_bench
