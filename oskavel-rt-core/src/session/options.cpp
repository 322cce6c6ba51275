// Session options: the copy sent to the coordinator and the checks before
// any channel is made.
#include "oskavel-rt-core/src/session/options.h"

#include "oskavel-rt-core/src/errors.h"

namespace oskavel_rt_core {

SessionOptions SessionOptions::without_runtime() const {
  SessionOptions copy;
  copy.compiler_config = compiler_config;
  copy.input_queue_size = input_queue_size;
  copy.output_queue_size = output_queue_size;
  copy.worker_num = worker_num;
  copy.dot_graph_path = dot_graph_path;
  copy.compiler_log_path = compiler_log_path;
  copy.batch_config = batch_config;
  copy.compile_options = compile_options;
  copy.single_thread_npu_api = single_thread_npu_api;
  return copy;
}

std::expected<void, RuntimeErrorKind> SessionOptions::validate() const {
  // A bounded channel needs room for one message; a session needs a worker.
  const std::pair<std::string_view, std::uint64_t> counts[] = {
      {"input_queue_size", input_queue_size},
      {"output_queue_size", output_queue_size},
      {"worker_num", worker_num},
  };
  for (const auto& [name, value] : counts)
    if (value == 0)
      return std::unexpected(
          RuntimeErrorKind::with_text(RuntimeErrorKind::Kind::InvalidRuntimeConfig,
                                      fmt::format("{} must be greater than 0", name)));
  if (batch_config && batch_config->batch_size == 0)
    return std::unexpected(RuntimeErrorKind::with_text(
        RuntimeErrorKind::Kind::BatchConfigParseError, "batch size must be greater than 0"));
  return {};
}

}  // namespace oskavel_rt_core
