// The coordinator: one task that owns a runtime's devices and sessions and
// handles `CoordinatorEvent`s strictly one after another — registrations
// (admission runs on the blocking pool), admitted models (programs loaded,
// scheduler started, reply sent), ended sessions, and the orderly or fatal
// stop. `run_and_report` publishes its end (drive state Stopped, the
// termination signal opened for good).
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/device_manager.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_manager.h"
#include "oskavel-rt-core/src/npu/raw/hal.h"

namespace oskavel_rt_core::driver {

struct EventLoopState {
  std::shared_ptr<const RuntimeConfig> config;
  CoordinatorReceiver events;
  DeviceManager devices;
  SessionManager sessions;
  std::shared_ptr<DriveStateCell> drive_state;
  std::shared_ptr<channel::AsyncSemaphore> termination;
  // Where the loop, the admissions and the schedulers run.
  async_runtime::AsyncRuntime* runtime = nullptr;
  npu::HalType hal_type = npu::HalType::Sim;
};

class EventLoop {
 public:
  explicit EventLoop(EventLoopState state) : s_(std::move(state)) {}

  // Until the channel closes, a handler stops it, or a fatal error; never
  // fails (a fatal error is logged).
  asio::awaitable<void> run();

  // Runs the loop, then sets Stopped, opens the termination signal and drops
  // the loop's state. An invariant stop inside the loop is logged as
  // "Runtime has stopped with an error: {}" and ends it the same way.
  static asio::awaitable<void> run_and_report(std::shared_ptr<EventLoop> loop);

  DriveState drive_state() const { return s_.drive_state->get(); }
  // Logs DEBUG "drive state: {} -> {}"; returns the state replaced.
  DriveState set_drive_state(DriveState next);

 private:
  enum class Outcome { Continue, Stop, Fatal };

  asio::awaitable<Outcome> handle(CoordinatorEvent event);
  void create_session(std::unique_ptr<RegisterRequest> request);
  asio::awaitable<Outcome> on_admitted(std::unique_ptr<AdmittedEvent> event);
  Outcome terminate_session(const SessionId& id);
  asio::awaitable<Outcome> on_shutdown();
  // Immediate into a session's shutdown channel, at once where it has room,
  // else from a task of its own; nothing when the session has ended.
  void send_session_shutdown(ShutdownSender tx);
  asio::awaitable<void> orderly_stop();
  const std::string& name() const { return s_.config->name; }

  EventLoopState s_;
  std::string fatal_report_;
};

// "[{}] created {} NPU threads on {} (DRAM: {}/{}, SRAM: {}/{})", then one
// NPU thread per DRAM area of the loaded program, in the areas' order.
std::vector<NpuThread> create_npu_threads(const std::string& runtime_name,
                                          const std::shared_ptr<npu::NpuApi>& api,
                                          const std::shared_ptr<const dag::ModelEntry>& model,
                                          const npu::DramAreas& areas);

}  // namespace oskavel_rt_core::driver
