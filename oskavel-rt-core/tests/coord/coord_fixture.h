// The simulated machine for coordinator tests: a device tree under a scoped
// device root, the simulated hardware library, a toolchain that builds
// programs with the program builder (no compiler child), a small stand-in
// scheduler that echoes inputs, a short close time-out, and helpers to run
// coroutines on an asynchronous runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device-api/src/device_root.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/scheduler_start.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/toolchain.h"
#include "oskavel-rt-core/src/runtime/close.h"
#include "oskavel-rt-core/src/runtime/registered_session.h"
#include "oskavel-rt-core/src/runtime/runtime.h"
#include "oskavel-rt-core/tests/sim_fixture.h"
#include "oskavel-telemetry/src/capture.h"

namespace oskavel_rt_core::testing {

// The stand-in compiler's answers, changeable per test.
struct ToolchainScript {
  std::atomic<bool> version_fails{false};
  std::atomic<int> version_asks{0};
  // When set, compiling fails with this bridge error text (Bridged code).
  std::atomic<bool> compile_fails{false};
  std::atomic<bool> compile_throws{false};
  std::atomic<int> compiles{0};
  std::atomic<bool> incompatible{false};
  // Each compile first sleeps this long (an admission in flight).
  std::atomic<int> compile_delay_ms{0};
};

// A one-model program: one f32 input of 4 elements, one output.
oskavel_compiler::BridgeResult<oskavel_compiler::CompiledModel> build_program(
    const oskavel_compiler::CompileParams& params,
    std::span<const oskavel_compiler::LoadedModel> models);

driver::Toolchain scripted_toolchain(std::shared_ptr<ToolchainScript> script);

// The default toolchain, compiling with the stand-in compiler child, which
// gets `environment` (its fault and record knobs) and `timeout`.
driver::Toolchain standin_toolchain(
    std::vector<std::pair<std::string, std::string>> environment = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The coordinator's own scheduler start (the session scheduler), read before
// CoordWorld (a later base) puts its echo in place.
struct DefaultStarter {
  driver::SchedulerStarter starter = *driver::scheduler_starter_setting().get();
};

// Serves requests by echoing their inputs; stops on a shutdown signal (or
// when every request sender is gone) and then reports Terminated.
driver::SchedulerStarter echo_scheduler();

class CoordWorld {
 public:
  // `cards` simulated tamrel cards under a fresh root (in a child process:
  // the tree the parent named in OSKAVEL_DEVICE_ROOT).
  explicit CoordWorld(unsigned cards = 1);
  ~CoordWorld();

  std::shared_ptr<ToolchainScript> script = std::make_shared<ToolchainScript>();
  std::shared_ptr<async_runtime::AsyncRuntime> rt;
  std::filesystem::path root;

  SimControls& sim() { return sim_.sim(); }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return rt->block_on(std::move(task));
  }
  // Runtime::create on a worker of `rt` (the caller's runtime).
  std::expected<Runtime, RuntimeErrorKind> create(RuntimeConfig config = {});

 private:
  ScopedSim sim_;
  bool owns_root_ = false;
  std::optional<npu_utils::Setting<device_api::DeviceRoot>::ScopedOverride> root_;
  std::optional<npu_utils::Setting<driver::Toolchain>::ScopedOverride> toolchain_;
  std::optional<npu_utils::Setting<driver::SchedulerStarter>::ScopedOverride> scheduler_;
  std::optional<npu_utils::Setting<std::chrono::nanoseconds>::ScopedOverride> close_;
};

// Registers one model given as bytes with a live runtime.
asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_bytes(
    Runtime runtime, std::uint64_t worker_num = 1);

// Registers one ONNX model read from a file (the compiler takes the
// tensors' names from a file), written to a temporary path and removed again.
asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_model_file(
    SessionOptions options, std::vector<std::uint8_t> model);

// The coordinator's log target.
inline constexpr std::string_view kCoordTarget = "oskavel_rt_core::driver::event_driven::coord";

// Where the first line starting with `prefix` is; -1 when none does.
std::ptrdiff_t index_of(const std::vector<std::string>& lines, std::string_view prefix);

// One request (input bytes 1, 2, 3) through the session and its answer's
// first output back; empty when it could not be sent or failed.
asio::awaitable<std::vector<std::uint8_t>> echo(RegisteredSession* session);

// Graceful, then the session's end within the close time-out.
asio::awaitable<bool> close_session(RegisteredSession* session);

// An event straight into the coordinator's channel.
asio::awaitable<void> send_event(driver::CoordinatorSender tx, driver::CoordinatorEvent event);

// The messages of captured events, in order, with the given target prefix.
std::vector<std::string> messages(const oskavel_telemetry::ScopedCapture& capture,
                                  std::string_view target_prefix = "");

}  // namespace oskavel_rt_core::testing
