// The coordinator's loop, its handlers and the admission task.
#include "oskavel-rt-core/src/driver/event_driven/coord/event_loop.h"

#include <exception>
#include <optional>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/admission.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/byte_size.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/log_target.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/model_number.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/program_view.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/scheduler_start.h"
#include "oskavel-rt-core/src/npu/raw/raw_npu.h"
#include "oskavel-rt-core/src/runtime/close.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::driver {

namespace {

std::string joined(const std::vector<npu::DeviceId>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ", ";
    out += id.to_string();
  }
  return out;
}

std::vector<npu::DeviceId> ids_of(const std::vector<DeviceHandle>& handles) {
  std::vector<npu::DeviceId> ids;
  ids.reserve(handles.size());
  for (const auto& h : handles) ids.push_back(h.id);
  return ids;
}

void reply(channel::OneshotSender<RegisterReply>& tx, RegisterReply value) {
  if (!std::move(tx).send(std::move(value))) OSK_WARN(kCoordLogTarget, "fail to send the event");
}

std::unexpected<RuntimeErrorKind> terminated() {
  return std::unexpected(RuntimeErrorKind::unit(RuntimeErrorKind::Kind::RuntimeTerminated));
}

// One task per accepted registration: the admission job on the blocking
// pool, then its outcome back to the loop.
asio::awaitable<void> run_admission(async_runtime::AsyncRuntime* runtime,
                                    std::unique_ptr<RegisterRequest> request,
                                    std::vector<DeviceHandle> devices, std::uint32_t model_number,
                                    npu::HalType hal_type) {
  auto models = std::make_shared<const std::vector<oskavel_compiler::LoadedModel>>(
      std::move(request->models));
  auto options = std::make_shared<const SessionOptions>(std::move(request->options));
  const SessionId id = request->session_id;
  std::vector<npu::DeviceId> ids = ids_of(devices);
  auto job = [id, model_number, devices = std::move(devices), models, options, hal_type,
              caller_gone = request->caller_gone]() -> AdmissionOutcome {
    // A fault inside admission fails this registration only.
    try {
      return admit_model(id, model_number, devices, *models, *options, hal_type, caller_gone);
    } catch (const std::exception& e) {
      return std::unexpected(
          DeviceAccessError::text(DeviceAccessError::Kind::FatalError, e.what()));
    }
  };
  CoordinatorSender events = request->channels.event_tx;
  CoordinatorEvent event;
  try {
    auto admitting = runtime->spawn_blocking(std::move(job));
    auto outcome = co_await std::move(admitting);
    auto admitted = std::make_unique<AdmittedEvent>(
        AdmittedEvent{std::move(request->channels), std::move(outcome), std::move(ids), *options});
    event = CoordinatorEvent::admitted_session(std::move(admitted));
  } catch (const std::exception& e) {
    // The job never ran to its end (the pool has stopped).
    event = CoordinatorEvent::fatal(e.what());
  }
  auto sent = co_await events.async_send(std::move(event));
  if (!sent) OSK_WARN(kCoordLogTarget, "fail to send the event");
}

// A close waits for the runs in flight for half its bound; runs still on a
// device after that (one that stopped answering) are ended by stopping the
// devices' NPU APIs: their waits fail, their sessions end, and the
// coordinator stops within the bound. The devices are held weakly: the
// coordinator's orderly stop still closes them before it reports the stop.
asio::awaitable<void> stop_devices_after_grace(std::shared_ptr<channel::AsyncSemaphore> termination,
                                               std::vector<DeviceHandle> devices,
                                               std::chrono::nanoseconds grace) {
  std::vector<std::pair<npu::DeviceId, std::weak_ptr<npu::NpuApi>>> held;
  for (DeviceHandle& device : devices) held.emplace_back(device.id, std::move(device.api));
  devices.clear();
  if (co_await wait_done(std::move(termination), grace)) co_return;
  std::vector<npu::DeviceId> ids;
  for (auto& [id, api] : held) ids.push_back(id);
  OSK_WARN(kCoordLogTarget, "runs still wait for {} after {} ms of the close: stopping them",
           joined(ids), std::chrono::duration_cast<std::chrono::milliseconds>(grace).count());
  for (auto& [id, api] : held)
    if (auto live = api.lock()) (void)live->stop();
}

}  // namespace

DriveState EventLoop::set_drive_state(DriveState next) {
  OSK_DEBUG(kCoordLogTarget, "drive state: {} -> {}", drive_state_name(drive_state()),
            drive_state_name(next));
  return s_.drive_state->exchange(next);
}

asio::awaitable<void> EventLoop::run() {
  OSK_INFO(kCoordLogTarget, "[{}] started", name());
  for (;;) {
    auto event = co_await s_.events.async_recv();
    if (!event) break;  // every sender gone: orderly stop
    Outcome outcome = co_await handle(std::move(*event));
    if (outcome == Outcome::Continue) continue;
    if (outcome == Outcome::Stop) break;
    OSK_ERROR(kCoordLogTarget, "[{}] EventLoop shutting down due to a FATAL ERROR: {}", name(),
              fatal_report_);
    co_return;
  }
  co_await orderly_stop();
}

asio::awaitable<EventLoop::Outcome> EventLoop::handle(CoordinatorEvent event) {
  switch (event.kind) {
    case CoordinatorEvent::Kind::Register:
      create_session(std::move(event.request));
      co_return Outcome::Continue;
    case CoordinatorEvent::Kind::Admitted:
      co_return co_await on_admitted(std::move(event.admitted));
    case CoordinatorEvent::Kind::Terminated:
      co_return terminate_session(event.session);
    case CoordinatorEvent::Kind::Shutdown:
      co_return co_await on_shutdown();
    case CoordinatorEvent::Kind::Fatal:
      fatal_report_ = std::move(event.report);
      co_return Outcome::Fatal;
  }
  co_return Outcome::Continue;
}

void EventLoop::create_session(std::unique_ptr<RegisterRequest> request) {
  if (drive_state() == DriveState::Stopping) {
    reply(request->channels.reply_tx, terminated());
    return;
  }
  std::vector<DeviceHandle> devices = s_.devices.acquire_free();
  if (devices.empty()) {
    // Rather than "No available device": which device is gone and why.
    if (auto lost = s_.devices.first_lost()) {
      OSK_INFO(kCoordLogTarget, "[{}] refused {}: {} is lost", name(), request->session_id,
               lost->first);
      reply(request->channels.reply_tx,
            std::unexpected(RuntimeErrorKind::from(
                DeviceAccessError::operation_failed(lost->first, std::move(lost->second)))));
      return;
    }
  }
  const std::uint32_t model_number = next_model_number();
  OSK_INFO(kCoordLogTarget, "[{}] created {} using {}", name(), request->session_id,
           joined(ids_of(devices)));
  s_.runtime->spawn(
      run_admission(s_.runtime, std::move(request), std::move(devices), model_number, s_.hal_type),
      "admission");
}

asio::awaitable<EventLoop::Outcome> EventLoop::on_admitted(std::unique_ptr<AdmittedEvent> event) {
  auto& tx = event->channels.reply_tx;
  // Refused while stopping; its devices go back like any failed one's.
  if (drive_state() == DriveState::Stopping) {
    s_.devices.release(event->devices);
    reply(tx, terminated());
    co_return Outcome::Continue;
  }
  if (!event->outcome) {
    OSK_INFO(kCoordLogTarget, "compilation failed, unloading {}", joined(event->devices));
    s_.devices.release(event->devices);
    reply(tx, std::unexpected(RuntimeErrorKind::from(std::move(event->outcome.error()))));
    co_return Outcome::Continue;
  }
  AdmittedModel& admitted = *event->outcome;
  auto handles = s_.devices.get(admitted.devices);
  if (!handles) {
    fatal_report_ =
        fmt::format("Cannot find already scheduled devices: {}", handles.error().to_string());
    co_return Outcome::Fatal;
  }
  auto fail = [&](DeviceAccessError error) {
    // Programs loaded so far are unloaded with their areas; the devices
    // are free again.
    s_.devices.release(admitted.devices);
    reply(tx, std::unexpected(RuntimeErrorKind::from(std::move(error))));
    return Outcome::Continue;
  };

  const std::uint64_t workers = event->options.worker_num;
  std::deque<NpuThread> threads;
  std::vector<npu::DramAreas> programs;
  auto view = program_view(*admitted.model, workers);
  if (!view)
    co_return fail(
        DeviceAccessError::text(DeviceAccessError::Kind::FatalError, view.error().to_string()));
  for (const auto& device : *handles) {
    // Lost while the model compiled: its own text, not the failed load's.
    if (auto why = device.api->lost())
      co_return fail(DeviceAccessError::operation_failed(device.id, std::move(*why)));
    auto areas = device.api->load(*view);
    if (!areas)
      co_return fail(DeviceAccessError::operation_failed(device.id, areas.error().to_string()));
    OSK_DEBUG(kCoordLogTarget, "NpuApi ({}) has started..", device.api->name());
    // Each thread copies the model's buffers: an allocation that fails
    // (a model with huge tensors) fails this registration, not the runtime.
    std::optional<std::string> failed;
    try {
      for (auto& thread : create_npu_threads(name(), device.api, admitted.model, *areas))
        threads.push_back(std::move(thread));
    } catch (const std::exception& e) {
      failed = e.what();
    }
    if (failed)
      co_return fail(DeviceAccessError::text(DeviceAccessError::Kind::FatalError, *failed));
    programs.push_back(std::move(*areas));
  }

  auto [shutdown_tx, shutdown_rx] = channel::bounded<ShutdownSignal>(1);
  SessionHandle handle = s_.sessions.register_session(
      admitted.session_id, admitted.model, admitted.models, event->channels.output_tx,
      admitted.devices, std::move(programs), shutdown_tx);
  SchedulerStart start{s_.config,
                       std::move(threads),
                       admitted.session_id,
                       event->channels.event_tx,
                       admitted.model,
                       event->options.batch_config,
                       std::move(event->channels.request_rx),
                       std::move(shutdown_rx),
                       s_.runtime};
  auto starter = scheduler_starter_setting().get();
  if (auto started = (*starter)(std::move(start)); !started) {
    // Without a scheduler no Terminated will come: the entry goes now, so
    // it cannot hold up a later shutdown.
    SessionEntry entry = s_.sessions.remove(admitted.session_id);
    entry.termination->add_permits(channel::AsyncSemaphore::kMaxPermits);
    co_return fail(std::move(started.error()));
  }
  reply(tx, std::move(handle));
  co_return Outcome::Continue;
}

EventLoop::Outcome EventLoop::terminate_session(const SessionId& id) {
  SessionEntry entry = s_.sessions.remove(id);
  s_.devices.release(entry.devices);
  entry.termination->add_permits(channel::AsyncSemaphore::kMaxPermits);
  OSK_INFO(kCoordLogTarget, "[{}] terminated", id);
  // The entry's senders and program areas go here.
  return drive_state() == DriveState::Stopping && s_.sessions.empty() ? Outcome::Stop
                                                                      : Outcome::Continue;
}

void EventLoop::send_session_shutdown(ShutdownSender tx) {
  // Never wait on a session: when a Graceful still occupies the one slot,
  // a task delivers Immediate as soon as the scheduler has taken it.
  auto sent = tx.try_send(ShutdownSignal::Immediate);
  if (!sent && sent.error().reason == channel::SendFailure::Full)
    s_.runtime->spawn(notify_close(std::move(tx), ShutdownSignal::Immediate), "session shutdown");
}

asio::awaitable<EventLoop::Outcome> EventLoop::on_shutdown() {
  // A repeated shutdown request changes nothing: the first one already
  // signalled every session.
  if (drive_state() == DriveState::Stopping) co_return Outcome::Continue;
  set_drive_state(DriveState::Stopping);
  if (s_.sessions.empty()) co_return Outcome::Stop;
  for (ShutdownSender& tx : s_.sessions.shutdown_senders()) send_session_shutdown(std::move(tx));
  s_.runtime->spawn(stop_devices_after_grace(s_.termination, s_.devices.all(), close_timeout() / 2),
                    "device stop on close");
  co_return Outcome::Continue;
}

asio::awaitable<void> EventLoop::orderly_stop() {
  for (DeviceHandle& device : s_.devices.take_all()) {
    auto done = device.api->stop();
    co_await done.async_recv();
  }
  if (!s_.devices.empty()) npu_utils::invariant_failed("assertion failed: self.devices.is_empty()");
  if (!s_.sessions.empty())
    npu_utils::invariant_failed("assertion failed: self.sess_manager.is_empty()");
  OSK_INFO(kCoordLogTarget, "[{}] stopped", name());
}

asio::awaitable<void> EventLoop::run_and_report(std::shared_ptr<EventLoop> loop) {
  try {
    co_await loop->run();
  } catch (const std::exception& e) {
    OSK_ERROR(kCoordLogTarget, "Runtime has stopped with an error: {}", e.what());
  }
  // The receiver closes first, so whoever sees the coordinator ended also
  // finds every later send refused (and events still queued are dropped,
  // closing their reply channels).
  loop->s_.events.reset();
  loop->s_.drive_state->exchange(DriveState::Stopped);
  loop->s_.termination->add_permits(channel::AsyncSemaphore::kMaxPermits);
  // After a fatal stop this releases the devices and sessions.
  loop.reset();
}

std::vector<NpuThread> create_npu_threads(const std::string& runtime_name,
                                          const std::shared_ptr<npu::NpuApi>& api,
                                          const std::shared_ptr<const dag::ModelEntry>& model,
                                          const npu::DramAreas& areas) {
  const auto& device = *api->device();
  const std::uint64_t n = areas.areas().size();
  OSK_INFO(kCoordLogTarget, "[{}] created {} NPU threads on {} (DRAM: {}/{}, SRAM: {}/{})",
           runtime_name, n, api->device_id(), binary_size(n * model->dram_usage),
           binary_size(device.dram_size()), binary_size(model->sram_usage),
           binary_size(device.sram_size()));
  return make_npu_threads(model, areas.areas(), api);
}

}  // namespace oskavel_rt_core::driver
