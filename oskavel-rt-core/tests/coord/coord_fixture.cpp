// The simulated machine of the coordinator tests.
#include "oskavel-rt-core/tests/coord/coord_fixture.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "npu-config/src/presets.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-compiler/tests/bridge/standin.h"
#include "oskavel-rt-core/src/channel/select.h"
#include "oskavel-rt-core/src/errors.h"
#include "platform-sim/compiler/src/program_builder.h"
#include "platform-sim/device-tree/src/device_tree.h"

// g++ 12 at -O1 reports the sized operator delete of Asio's coroutine frames
// as mismatched with their operator new once both are inlined here (a false
// positive: the frame's own pair is used). For this file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace oskavel_rt_core::testing {

// Builds a program without compiling anything: the bytes of each model are copied unread into an
// external model of fixed shape. Any bytes will do as a model, which is why register_bytes can
// pass four arbitrary ones.
oskavel_compiler::BridgeResult<oskavel_compiler::CompiledModel> build_program(
    const oskavel_compiler::CompileParams& params,
    std::span<const oskavel_compiler::LoadedModel> models) {
  // Without a target in the settings the chip is tamrel, the same architecture as the simulated
  // cards. An unknown name gives a null pointer and becomes InvalidNpuId.
  const auto* chip =
      npu_config::Config::from_name(params.settings.target_npu.value_or(std::string("tamrel")));
  if (chip == nullptr)
    return std::unexpected(
        oskavel_compiler::BridgeError::bridged(oskavel_compiler::CompileErrorCode::InvalidNpuId));
  platform_sim::ProgramBuilder builder(*chip);
  // Ends up with a 1 for each model, matching the single input and single output declared in the
  // loop, and is therefore passed for both count arguments.
  std::vector<std::uint64_t> counts;
  for (std::size_t i = 0; i < models.size(); ++i) {
    platform_sim::ExternalModel m;
    m.name = "m" + std::to_string(i);
    m.inputs.push_back({"x", {1, 4}, npu_ir_common::ElementType::float32()});
    m.outputs.push_back({"y", {1, 4}, npu_ir_common::ElementType::float32()});
    auto bytes = models[i].bytes();
    m.model.assign(bytes.begin(), bytes.end());
    builder.add_external_model(m);
    counts.push_back(1);
  }
  return oskavel_compiler::assemble_compiled_model(builder.executable(), models, counts, counts);
}

// The functions share ownership of the script, so it lives as long as any copy of the toolchain.
// They read its flags at each call, so a test can change an answer without installing a new
// override.
driver::Toolchain scripted_toolchain(std::shared_ptr<ToolchainScript> script) {
  driver::Toolchain t;
  t.compiler_version =
      [script](
          std::stop_token) -> oskavel_compiler::BridgeResult<oskavel_compiler::GetVersionResponse> {
    // Counted before the failure flag is looked at, so failed questions count too.
    ++script->version_asks;
    if (script->version_fails)
      return std::unexpected(oskavel_compiler::BridgeError::compiler_not_found());
    return oskavel_compiler::GetVersionResponse{"0.10.0", "f8f05c8ea", "2026-12-01T00:00:00Z"};
  };
  t.compile =
      [script](const oskavel_compiler::CompileParams& params,
               std::span<const oskavel_compiler::LoadedModel> models,
               std::stop_token) -> oskavel_compiler::BridgeResult<oskavel_compiler::CompiledModel> {
    ++script->compiles;
    // The delay is read once, so the test against 0 and the sleep use the same value even if a
    // test changes it in between. The stop token is ignored, and a stop does not shorten the
    // sleep.
    if (int ms = script->compile_delay_ms; ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // Comes before compile_fails, so this flag wins when both are set.
    if (script->compile_throws) npu_utils::invariant_failed("stand-in compiler stopped");
    if (script->compile_fails)
      return std::unexpected(
          oskavel_compiler::BridgeError::bridged(oskavel_compiler::CompileErrorCode::OutOfSram));
    return build_program(params, models);
  };
  // The answer's own failure is left to start-up ("failed to receive
  // compiler version"), which prints the same answer.
  t.check_compatibility =
      [script](const CompilerVersionAnswer&) -> std::expected<void, CompatibilityError> {
    if (script->incompatible)
      return std::unexpected(CompatibilityError::mismatch(
          CompatibilityError::Kind::IncompatibleDriver, ">=1.3.0, <1.8.0", "1.0.0"));
    return {};
  };
  t.diagnose_device = [](const device_api::Device&) -> std::expected<void, CompatibilityError> {
    return {};
  };
  return t;
}

namespace {

// Owns the whole SchedulerStart in its frame, so the channels and threads stay alive until the
// loop lets them go at the end.
asio::awaitable<void> echo_loop(driver::SchedulerStart s) {
  for (;;) {
    // The wait only tells that one of the two channels may be ready; the try_recv calls below find
    // out which. Shutdown is looked at first, so it wins over requests still in the queue.
    co_await channel::wait_any(s.shutdown_rx, s.request_rx);
    auto signal = s.shutdown_rx.try_recv();
    // Any signal ends the loop, and so does the loss of every shutdown sender. An empty channel
    // falls through to the requests.
    if (signal || signal.error() == channel::RecvError::Disconnected) break;
    auto request = s.request_rx.try_recv();
    if (!request) {
      if (request.error() == channel::RecvError::Disconnected) break;
      // Nothing was queued after all, so go back to waiting.
      continue;
    }
    driver::OutputEvent out;
    out.context = std::move(request->context);
    out.outputs = std::move(request->inputs);
    // A failed send is ignored: a requester that has gone away must not end the loop for the
    // others.
    auto sent = co_await request->reply_tx.async_send(driver::OutputItem(std::move(out)));
    (void)sent;
  }
  // The order matters. Dropping the receiver first closes the session to new requests, then the
  // device threads are let go, and only then is Terminated sent, so the coordinator hears of the
  // end when this loop holds neither any longer.
  s.request_rx.reset();
  s.npu_threads.clear();
  auto sent =
      co_await s.coordinator_tx.async_send(driver::CoordinatorEvent::terminated(s.session_id));
  (void)sent;
}

}  // namespace

driver::SchedulerStarter echo_scheduler() {
  return [](driver::SchedulerStart s) -> std::expected<void, DeviceAccessError> {
    // Read before the start is moved into the coroutine on the next line.
    auto* rt = s.runtime;
    rt->spawn(echo_loop(std::move(s)), "echo scheduler");
    return {};
  };
}

CoordWorld::CoordWorld(unsigned cards) {
  // A child process gets its tree from the parent (the simulated library
  // reads the same variable), and leaves it in place.
  const char* given = in_child() ? std::getenv("OSKAVEL_DEVICE_ROOT") : nullptr;
  if (given == nullptr) {
    // The process id keeps parallel test processes apart, and the counter keeps apart several
    // worlds within one process.
    static std::atomic<int> counter{0};
    root = std::filesystem::temp_directory_path() /
           ("oskavel-coord-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    if (!platform_sim::build_device_tree(
            root, platform_sim::SimDeviceTree::of_arch(device_api::Arch::Tamrel, cards)))
      throw std::runtime_error("device tree");
    owns_root_ = true;
  } else {
    root = given;
  }
  // The overrides are in place before the runtime starts its threads, so nothing run there can see
  // the ordinary settings. Each one lasts as long as its member.
  root_.emplace(device_api::device_root_setting().override_with(device_api::DeviceRoot::at(root)));
  toolchain_.emplace(driver::toolchain_setting().override_with(scripted_toolchain(script)));
  scheduler_.emplace(driver::scheduler_starter_setting().override_with(echo_scheduler()));
  close_.emplace(close_timeout_setting().override_with(std::chrono::seconds(3)));
  rt = async_runtime::AsyncRuntime::start(
      {.name = "caller", .worker_threads = 2, .max_blocking_threads = 4});
}

CoordWorld::~CoordWorld() {
  // The runtime is ended by hand because the overrides are declared after it and would otherwise
  // be undone first. Its tasks are thus over before the settings return and the tree is deleted.
  rt->shutdown();
  rt.reset();
  if (!owns_root_) return;
  (void)platform_sim::remove_device_tree(root);
  std::filesystem::remove_all(root);
}

namespace {
// Creation goes through a coroutine so that it runs on a worker; validation refuses a default
// configuration where no asynchronous runtime is current.
asio::awaitable<std::expected<Runtime, RuntimeErrorKind>> create_on_worker(RuntimeConfig config) {
  co_return Runtime::create(std::move(config));
}
}  // namespace

std::expected<Runtime, RuntimeErrorKind> CoordWorld::create(RuntimeConfig config) {
  return run(create_on_worker(std::move(config)));
}

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_bytes(
    Runtime runtime, std::uint64_t worker_num) {
  SessionOptions options;
  options.worker_num = worker_num;
  options.runtime = std::move(runtime);
  std::vector<oskavel_compiler::ModelSource> models;
  models.push_back(oskavel_compiler::ModelSource::from_bytes({1, 2, 3, 4}));
  co_return co_await Runtime::register_session(options, std::move(models));
}

driver::Toolchain standin_toolchain(std::vector<std::pair<std::string, std::string>> environment,
                                    std::chrono::milliseconds timeout) {
  // A copy of the toolchain in force, in which only the compile step is replaced.
  auto toolchain = *driver::toolchain();
  toolchain.compile = [environment, timeout](const oskavel_compiler::CompileParams& params,
                                             std::span<const oskavel_compiler::LoadedModel> models,
                                             std::stop_token stop) {
    // The settings apply just for the duration of this compile. The override must have a name: an
    // unnamed temporary would end before the call below.
    auto scope = oskavel_compiler::bridge_process_settings().override_with(
        oskavel_compiler::testing::standin_settings(environment, timeout));
    return oskavel_compiler::compile(params, models, std::move(stop));
  };
  return toolchain;
}

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_model_file(
    SessionOptions options, std::vector<std::uint8_t> model) {
  static std::atomic<std::uint64_t> counter{0};
  auto path = std::filesystem::temp_directory_path() /
              fmt::format("oskavel-model-{}-{}.onnx", getpid(), counter++);
  // Removed also where the registration never resumes (a test that ends
  // the runtime under it destroys this frame).
  struct RemovedAtEnd {
    std::filesystem::path path;
    ~RemovedAtEnd() {
      // The overload with an error code does not throw, as a destructor must not, and a file that
      // is already gone does no harm.
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } file{path};
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the registration reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(model.data()),
             static_cast<std::streamsize>(model.size()));
  std::vector<oskavel_compiler::ModelSource> models;
  models.push_back(oskavel_compiler::ModelSource::from_path(path));
  auto registered = co_await Runtime::register_session(options, std::move(models));
  co_return registered;
}

std::ptrdiff_t index_of(const std::vector<std::string>& lines, std::string_view prefix) {
  // Finds the earliest match when several lines share the prefix, so repeated log lines need care
  // when their order is compared.
  auto it = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  return it == lines.end() ? -1 : it - lines.begin();
}

asio::awaitable<std::vector<std::uint8_t>> echo(RegisteredSession* session) {
  driver::InferenceRequest request;
  request.context = npu::HostBuffer::from_vec({9, 0, 0, 0, 0, 0, 0, 0});
  request.inputs.emplace_back(0, npu::HostBuffer::from_vec({1, 2, 3}));
  // Answers arrive on the session's own output channel and are not matched to requests here, so
  // run one echo at a time on a session.
  request.reply_tx = session->output_tx;
  auto sent = co_await session->request_tx.async_send(std::move(request));
  if (!sent) co_return std::vector<std::uint8_t>{};
  auto answer = co_await session->output_rx.async_recv();
  // Two different failures: the channel closed without an answer, or the answer itself is an
  // error.
  if (!answer || !*answer) co_return std::vector<std::uint8_t>{};
  auto bytes = (**answer).outputs.at(0).second.bytes();
  // Copied out, because the bytes belong to the answer, which ends with this frame.
  co_return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

asio::awaitable<bool> close_session(RegisteredSession* session) {
  // The signal has to go first; waiting alone would not make the session end.
  co_await notify_close(session->shutdown_tx, driver::ShutdownSignal::Graceful);
  co_return co_await wait_done(session->termination, close_timeout());
}

// Both arguments are taken by value, so the coroutine stays valid when the caller's own objects
// are gone before it resumes. A refused send is not reported.
asio::awaitable<void> send_event(driver::CoordinatorSender tx, driver::CoordinatorEvent event) {
  auto sent = co_await tx.async_send(std::move(event));
  (void)sent;
}

std::vector<std::string> messages(const oskavel_telemetry::ScopedCapture& capture,
                                  std::string_view target_prefix) {
  std::vector<std::string> out;
  for (const auto& e : capture.events())
    if (e.target.starts_with(target_prefix)) out.push_back(e.message);
  return out;
}

}  // namespace oskavel_rt_core::testing

#pragma GCC diagnostic pop
