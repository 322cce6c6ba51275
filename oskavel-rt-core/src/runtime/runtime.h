// `Runtime`: the small, cheaply cloned handle of one running runtime — its
// frozen configuration, a sender of its coordinator's event channel and the
// coordinator's handle. It registers models as sessions and is shut down
// once; the coordinator ends when shut down or when every sender is gone.
#pragma once

#include <expected>
#include <memory>
#include <stop_token>
#include <vector>

#include <asio/awaitable.hpp>

#include "oskavel-compiler/src/model/model_source.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/events.h"
#include "oskavel-rt-core/src/runtime_config.h"

namespace oskavel_rt_core {

struct RuntimeErrorKind;
struct SessionOptions;
struct RegisteredSession;

// Which NPU API the coordinator opens devices with.
enum class NpuApiBuild : std::uint8_t { Threaded, SingleThread };

class Runtime {
 public:
  // Names the configuration ("Runtime-{n}" when unnamed), validates it,
  // warns about deprecated environment variables, freezes it, creates the
  // event channel and starts the coordinator (on the caller's asynchronous
  // runtime, or on a dedicated thread). A start-up failure leaves nothing
  // running; a failure without an error value of its own is
  // RuntimeError(FatalError) carrying its text. A requested `stop` ends the
  // question for the compiler's version (its child killed): the creation
  // then fails.
  [[nodiscard]] static std::expected<Runtime, RuntimeErrorKind> create(
      RuntimeConfig config, NpuApiBuild build = NpuApiBuild::Threaded, std::stop_token stop = {});

  // Registers `models` as one session. Resolves `options.runtime` first
  // (a live runtime is used; a configuration, or none, creates one, which
  // is then stored back into `options`), reads the models, and asks the
  // coordinator to admit them. `options` must outlive the await.
  static asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_session(
      SessionOptions& options, std::vector<oskavel_compiler::ModelSource> models);

  // Sends Shutdown and waits at most `close_timeout()` for the coordinator's
  // end; true when it stopped in time (at once when it already had).
  // Cancelled before Shutdown went out, it ends at once with
  // operation_aborted: nothing was asked, nothing is waited for.
  asio::awaitable<bool> shutdown() const;

  const std::shared_ptr<const RuntimeConfig>& config() const { return config_; }
  const driver::CoordinatorSender& event_sender() const { return event_sender_; }
  const std::shared_ptr<driver::CoordinatorHandle>& coordinator_handle() const {
    return coordinator_;
  }
  NpuApiBuild build() const { return build_; }

 private:
  Runtime(std::shared_ptr<const RuntimeConfig> config, driver::CoordinatorSender sender,
          std::shared_ptr<driver::CoordinatorHandle> coordinator, NpuApiBuild build)
      : config_(std::move(config)),
        event_sender_(std::move(sender)),
        coordinator_(std::move(coordinator)),
        build_(build) {}

  std::shared_ptr<const RuntimeConfig> config_;
  driver::CoordinatorSender event_sender_;
  std::shared_ptr<driver::CoordinatorHandle> coordinator_;
  NpuApiBuild build_ = NpuApiBuild::Threaded;
};

}  // namespace oskavel_rt_core
