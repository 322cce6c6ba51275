// The coordinator's start-up: devices, banner and versions, listing, and
// the loop started where the configuration says.
#include "oskavel-rt-core/src/driver/event_driven/coord/bootstrap.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include "device-api/src/list.h"
#include "npu-utils/src/never_destroyed.h"
#include "npu-utils/src/utf8.h"
#include "oskavel-rt-core/src/build_info.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/log_target.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/pool_executor.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/toolchain.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/raw/raw_npu.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::driver {

namespace {

std::unexpected<RuntimeErrorKind> fatal(std::string text) {
  return std::unexpected(RuntimeErrorKind::from(
      DeviceAccessError::text(DeviceAccessError::Kind::FatalError, std::move(text))));
}

// Everything of bootstrap that may fail, with the loop's runtime given.
std::expected<std::shared_ptr<EventLoop>, RuntimeErrorKind> prepare(
    std::shared_ptr<const RuntimeConfig> config, CoordinatorReceiver& events, NpuApiBuild build,
    const CompilerVersionAnswer& compiler, async_runtime::AsyncRuntime* runtime,
    const std::shared_ptr<CoordinatorHandle>& handle) {
  npu::NpuApiOptions options;
  options.single_thread = build == NpuApiBuild::SingleThread;
  // Task starts wait on the workers; their operand words go out from the
  // blocking pool.
  options.executors = {runtime->executor(), asio::any_io_executor(PoolExecutor(runtime))};
  // 1. Devices are open before anything is logged.
  auto devices = TRY(DeviceManager::create(config, options));

  // 2-5. Banner and versions.
  OSK_INFO(kCoordLogTarget, "{} bootstrapping ...", full_version());
  if (!compiler) return fatal("failed to receive compiler version");
  std::string rev = compiler->git_revision;
  if (rev.size() > 7) rev.resize(7);
  OSK_INFO(kCoordLogTarget, "Found oskavel-compiler (v{}, rev: {}, built at: {})",
           compiler->version, rev, compiler->build_time);
  const npu::HalType hal_type = npu::hal_type();
  OSK_INFO(kCoordLogTarget, "Found libhal (type: {}, v{}, rev: {} built at: {})",
           npu::hal_type_name(hal_type), npu::hal_version(), npu::hal_git_short_hash(),
           npu::hal_build_timestamp());

  // 6-7. The listing. Every device is looked up; description and firmware
  // are read only for a listing that is logged.
  OSK_INFO(kCoordLogTarget, "[{}] detected {} NPU device(s):", config->name, devices.size());
  std::size_t i = 0;
  for (const DeviceHandle& device : devices.all()) {
    auto listing = device_api::get_device(device.id.index);
    if (!listing)
      return std::unexpected(RuntimeErrorKind::from(
          DeviceAccessError::operation_failed(device.id, listing.error().to_string())));
    if (!rt_log_enabled(LogLevel::Info, kCoordLogTarget)) continue;
    const std::string description = device.api->device()->device_description();
    auto firmware = listing->version_attribute(device_api::VersionAttribute::FwVersion);
    if (!firmware)
      return fatal(fmt::format("fail to read the firmware version of {}: {}", device.id,
                               firmware.error().to_string()));
    OSK_INFO(kCoordLogTarget, "- [{}] {} ({}, firmware: {})", i++, device.id, description,
             *firmware);
  }

  EventLoopState state;
  state.config = std::move(config);
  state.events = std::move(events);
  state.devices = std::move(devices);
  state.drive_state = handle->drive_state;
  state.termination = handle->termination;
  state.runtime = runtime;
  state.hal_type = hal_type;
  return std::make_shared<EventLoop>(std::move(state));
}

}  // namespace

const std::map<std::string, std::optional<std::string>>& deprecated_env_vars() {
  // Never destroyed: threads may still read it while the process exits.
  using Table = std::map<std::string, std::optional<std::string>>;
  static const npu_utils::NeverDestroyed<Table> table(Table{
      {"NPU_DEVNAME", std::string("OSKAVEL_DEVICES")},
  });
  return table.get();
}

void warn_deprecated_envs() {
  for (const auto& [old_name, replacement] : deprecated_env_vars()) {
    const char* value = std::getenv(old_name.c_str());
    if (value == nullptr) continue;
    std::string_view text(value);
    // A value that is not Unicode counts as unset.
    if (npu_utils::check_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}))
      continue;
    if (replacement)
      OSK_WARN(kCoordLogTarget, "{} will be deprecated. Use {} instead.", old_name, *replacement);
    else
      OSK_WARN(kCoordLogTarget, "{} will be deprecated", old_name);
  }
}

namespace {

// Starts the loop from a handler on one of the runtime's workers, so that
// its coroutine frame is made on the thread that runs it (a frame made on a
// pool or foreign thread and freed on a worker upsets Asio's frame cache).
void spawn_on_worker(async_runtime::AsyncRuntime* runtime, std::shared_ptr<EventLoop> loop,
                     std::function<void()> done) {
  asio::post(runtime->executor(),
             [runtime, loop = std::move(loop), done = std::move(done)]() mutable {
               asio::co_spawn(runtime->executor(), EventLoop::run_and_report(std::move(loop)),
                              [done = std::move(done)](std::exception_ptr) {
                                if (done) done();
                              });
             });
}

}  // namespace

void start_worker_runtime(std::shared_ptr<EventLoop> loop,
                          std::shared_ptr<async_runtime::AsyncRuntime> runtime) {
  auto finished = std::make_shared<std::promise<void>>();
  auto ended = finished->get_future();
  spawn_on_worker(runtime.get(), std::move(loop), [finished] { finished->set_value(); });
  ended.wait();
  runtime->shutdown();
}

std::expected<std::shared_ptr<CoordinatorHandle>, RuntimeErrorKind> bootstrap(
    std::shared_ptr<const RuntimeConfig> config, CoordinatorReceiver events, NpuApiBuild build,
    const CompilerVersionAnswer& compiler) {
  auto handle = std::make_shared<CoordinatorHandle>();
  std::shared_ptr<async_runtime::AsyncRuntime> own;
  async_runtime::AsyncRuntime* runtime = async_runtime::AsyncRuntime::current();
  if (config->use_dedicated_thread) {
    async_runtime::RuntimeOptions options;
    options.name = config->name;
    options.worker_threads = 1;
    options.max_blocking_threads = config->coordinator_blocking_threads;
    options.worker_name = config->name + "-coordinator";
    options.blocking_name = config->name + "::worker";
    own = async_runtime::AsyncRuntime::start(std::move(options));
    runtime = own.get();
  }
  if (runtime == nullptr)
    return std::unexpected(RuntimeErrorKind::with_text(
        RuntimeErrorKind::Kind::InvalidRuntimeConfig,
        "use_dedicated_thread should be set if no asynchronous runtime is running in the current "
        "thread"));

  std::expected<std::shared_ptr<EventLoop>, RuntimeErrorKind> loop;
  try {
    loop = prepare(config, events, build, compiler, runtime, handle);
  } catch (const std::exception& e) {
    // An unknown library kind or device, a missing library function.
    loop = fatal(e.what());
  }
  if (!loop) {
    // Nothing survives: devices closed with the manager, receiver closed,
    // a private runtime stopped.
    events.reset();
    if (own) own->shutdown();
    return std::unexpected(std::move(loop.error()));
  }

  if (own) {
    try {
      std::thread(start_worker_runtime, std::move(*loop), own).detach();
    } catch (const std::exception& e) {
      loop->reset();
      own->shutdown();
      return fatal(fmt::format("fail to spawn the coordinator thread: {}", e.what()));
    }
  } else {
    spawn_on_worker(runtime, std::move(*loop), nullptr);
  }
  return handle;
}

}  // namespace oskavel_rt_core::driver
