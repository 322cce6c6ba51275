// Creating a runtime, registering sessions and shutting down.
#include "oskavel-rt-core/src/runtime/runtime.h"

#include <memory>
#include <stop_token>

#include <asio/detail/throw_error.hpp>
#include <asio/error.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-compiler/src/model/model_file.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/bootstrap.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_records.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/toolchain.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/runtime/close.h"
#include "oskavel-rt-core/src/runtime/registered_session.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core {

namespace {

using driver::CoordinatorEvent;

std::unexpected<RuntimeErrorKind> runtime_terminated() {
  return std::unexpected(RuntimeErrorKind::unit(RuntimeErrorKind::Kind::RuntimeTerminated));
}

using LoadResult = std::expected<oskavel_compiler::LoadedModel, RuntimeErrorKind>;

LoadResult load_model(const oskavel_compiler::ModelSource& source) {
  if (const auto* bytes = source.bytes())
    return oskavel_compiler::LoadedModel(bytes->len(), *bytes, std::nullopt);
  const std::filesystem::path& path = *source.path();
  auto read = oskavel_compiler::read_model_file(path);
  if (!read)
    return std::unexpected(RuntimeErrorKind::io_error(
        source.path_str().value_or("N/A"),
        device_api::OsError{read.error().code, std::move(read.error().message)}));
  const std::uint64_t size = read->size();
  return oskavel_compiler::LoadedModel(size, npu_ir_common::Buffer::from_vec(std::move(*read)),
                                       path);
}

// Raises its stop when the registering call is cancelled or ends, whichever
// way. Unanswered by then, its admission stops the compile: nobody would
// take the session. Answered, admission is over.
struct CallerPresence {
  std::stop_source gone;
  CallerPresence() = default;
  CallerPresence(const CallerPresence&) = delete;
  CallerPresence& operator=(const CallerPresence&) = delete;
  ~CallerPresence() { gone.request_stop(); }
};

asio::awaitable<LoadResult> read_model(oskavel_compiler::ModelSource source) {
  // A file is read on the blocking pool, never on a worker.
  auto* runtime = async_runtime::AsyncRuntime::current();
  if (source.bytes() != nullptr || runtime == nullptr) co_return load_model(source);
  // Named first: g++ 12 mishandles temporaries inside co_await expressions.
  auto job = [source] { return load_model(source); };
  // A job that fails by itself (it threw, or the pool took no job) fails
  // this read, not the registering call.
  try {
    auto read = runtime->spawn_blocking(std::move(job));
    co_return co_await std::move(read);
  } catch (...) {
  }
  co_return std::unexpected(RuntimeErrorKind::io_error(
      source.path_str().value_or("N/A"), device_api::OsError{0, "background task failed"}));
}

}  // namespace

std::expected<Runtime, RuntimeErrorKind> Runtime::create(RuntimeConfig config, NpuApiBuild build,
                                                         std::stop_token stop) {
  next_runtime_name(config);
  // Asked once: validation checks the answer, the start-up banner prints it.
  const CompilerVersionAnswer compiler = driver::toolchain()->compiler_version(std::move(stop));
  std::expected<void, RuntimeErrorKind> valid;
  try {
    valid = config.validate(compiler);
  } catch (const npu_utils::InvariantViolation& e) {
    // A library whose type or version text is broken stops the check: the
    // creation fails with that text, nothing started.
    valid = std::unexpected(RuntimeErrorKind::from(
        DeviceAccessError::text(DeviceAccessError::Kind::FatalError, e.text())));
  }
  TRY(std::move(valid));
  driver::warn_deprecated_envs();
  auto shared = std::make_shared<const RuntimeConfig>(std::move(config));
  auto [tx, rx] = channel::bounded<CoordinatorEvent>(shared->event_channel_capacity);
  auto handle = TRY(driver::bootstrap(shared, std::move(rx), build, compiler));
  return Runtime(std::move(shared), std::move(tx), std::move(handle), build);
}

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> Runtime::register_session(
    SessionOptions& options, std::vector<oskavel_compiler::ModelSource> models) {
  CO_TRY(options.validate());

  // 1. The runtime: a live one, or a new one stored back into the options.
  if (!std::holds_alternative<Runtime>(options.runtime)) {
    RuntimeConfig config = std::holds_alternative<RuntimeConfig>(options.runtime)
                               ? std::get<RuntimeConfig>(options.runtime)
                               : RuntimeConfig{};
    options.runtime = CO_TRY(Runtime::create(std::move(config), options.single_thread_npu_api
                                                                    ? NpuApiBuild::SingleThread
                                                                    : NpuApiBuild::Threaded));
  }
  Runtime runtime = std::get<Runtime>(options.runtime);

  // 2. The models, in order; nothing is sent when one cannot be read.
  std::vector<oskavel_compiler::LoadedModel> loaded;
  loaded.reserve(models.size());
  for (auto& source : models) {
    auto reading = read_model(std::move(source));
    auto model = co_await std::move(reading);
    loaded.push_back(CO_TRY(std::move(model)));
  }

  // 3-5. Output channel, identity, the options the coordinator sees.
  auto [output_tx, output_rx] = channel::bounded<driver::OutputItem>(options.output_queue_size);
  const driver::SessionId session_id = driver::SessionId::new_random();
  SessionOptions sent_options = options.without_runtime();

  // 6-9. Inside the "register" span: ask the coordinator and wait.
  auto span = OSK_INFO_SPAN(
      "telemetry", "register",
      (("sess_id", session_id.to_string()), ("output_tx", "Sender { .. }"), ("name", "Register"),
       ("cat", "Runtime"), ("queue_size", options.output_queue_size),
       ("worker_num", options.worker_num)));
  auto [reply_tx, reply_rx] = channel::oneshot<driver::RegisterReply>();
  auto [request_tx, request_rx] =
      channel::bounded<driver::InferenceRequest>(options.input_queue_size);
  CallerPresence caller;
  auto request = std::make_unique<driver::RegisterRequest>(driver::RegisterRequest{
      driver::SessionChannels{std::move(reply_tx), runtime.event_sender(), std::move(request_rx),
                              output_tx},
      session_id, std::move(loaded), std::move(sent_options), caller.gone.get_token()});
  CoordinatorEvent event = CoordinatorEvent::register_session(std::move(request));
  auto sending = runtime.event_sender().async_send(std::move(event));
  auto sent = co_await std::move(sending);
  // Cancelled while it waited for room: nothing was asked, and the runtime
  // lives on. It ends as any cancelled wait does.
  if (!sent && sent.error().reason == channel::SendFailure::Cancelled)
    asio::detail::throw_error(asio::error::operation_aborted, "register");
  if (!sent) co_return runtime_terminated();
  // A cancellation ends the reply wait at once, taking no reply. The caller's
  // presence goes with this frame and tells the admission, whose compile
  // then stops and whose devices go back; a reply that came meanwhile is
  // dropped with its channel, and the session it admitted closes.
  auto receiving = reply_rx.async_recv();
  auto answer = co_await std::move(receiving);
  if (!answer && answer.error() == channel::RecvError::Cancelled)
    asio::detail::throw_error(asio::error::operation_aborted, "register");
  if (!answer) co_return runtime_terminated();
  if (!*answer) co_return std::unexpected(std::move(answer->error()));

  driver::SessionHandle& handle = **answer;
  co_return RegisteredSession{std::move(runtime),
                              session_id,
                              std::move(request_tx),
                              std::move(output_tx),
                              std::move(output_rx),
                              std::move(handle.shutdown_tx),
                              std::move(handle.termination),
                              std::move(handle.model),
                              std::move(handle.models),
                              options};
}

asio::awaitable<bool> Runtime::shutdown() const {
  driver::CoordinatorSender sender = event_sender_;
  auto termination = coordinator_handle()->termination;
  CoordinatorEvent event = CoordinatorEvent::shutdown();
  auto sending = sender.async_send(std::move(event));
  auto sent = co_await std::move(sending);
  // Cancelled while it waited for room: no shutdown was asked, so there is
  // nothing to wait for. It ends as any cancelled wait does, also for a
  // caller that takes cancellation as values: false would read as a
  // coordinator that did not stop in time. A closed channel means the
  // coordinator has already ended; the wait then answers at once.
  if (!sent && sent.error().reason == channel::SendFailure::Cancelled)
    asio::detail::throw_error(asio::error::operation_aborted, "shutdown");
  auto waiting = wait_for_shutdown(std::move(termination), close_timeout());
  co_return co_await std::move(waiting);
}

}  // namespace oskavel_rt_core
