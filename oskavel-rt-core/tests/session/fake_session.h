// A session played without devices for the runner, submitter and receiver
// tests: a task that takes requests from the request queue with a bounded
// number of runs in flight, answers each (echo, split in two events, or
// failure, optionally held at a gate), and ends as a scheduler does: on
// `Graceful`, or once the request queue has closed and drained, it drops
// what is still queued, waits for its runs and then releases the
// termination signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/src/session/receiver.h"
#include "oskavel-rt-core/src/session/runner.h"
#include "oskavel-rt-core/src/session/submitter.h"

namespace oskavel_rt_core::session::testing {

// The played model: inputs "a" (tensor 0, 1024 bytes) and "b" (tensor 1,
// 4096 bytes); outputs "x" (tensor 100) and "y" (tensor 101).
inline constexpr std::uint64_t kSizeA = 1024;
inline constexpr std::uint64_t kSizeB = 4096;

std::shared_ptr<const dag::ModelEntry> two_input_model();
oskavel_compiler::ModelMetadata two_input_metadata();

// How a run answers. Echo: one event, outputs = the inputs under tensor index
// + 100 (only the selected ones, in the selection's order, when there is a
// selection). Split: the same in two events (the second input first, `more`
// set, then the first). A request whose first input starts with 0xFF fails
// with a device error carrying its context.
enum class Answer : std::uint8_t { Echo, Split };

struct FakeSessionOptions {
  std::size_t input_queue_size = 16;
  std::size_t output_queue_size = 16;
  std::size_t workers = 1;
  Answer answer = Answer::Echo;
  // Runs wait for one permit of the gate before they answer.
  bool gated = false;
  std::optional<BatchConfig> batch_config{};
};

class FakeSession {
 public:
  FakeSession(async_runtime::AsyncRuntime& rt, FakeSessionOptions options);
  ~FakeSession();

  Runner::Parts runner_parts();
  BasicSubmitter::Parts submitter_parts();
  QueueReceiver::Parts receiver_parts();

  // Asks the session to end (`Graceful`), as a runtime's close does.
  void shut_down() { (void)shutdown_tx_.try_send(driver::ShutdownSignal::Graceful); }
  // Lets `n` gated runs answer.
  void open_gate(std::uint64_t n) { gate_->add_permits(n); }
  std::uint64_t requests_taken() const { return state_->taken.load(); }
  std::uint64_t answers_sent() const { return state_->answered.load(); }
  // The session has stopped taking requests (a shutdown signal, or the
  // request queue closed).
  bool stopping() const { return state_->stopping.load(); }
  bool terminated() const { return terminated_->available() > 0 || terminated_->is_closed(); }
  // The requests' selections as the session saw them, in arrival order.
  std::vector<std::optional<std::vector<std::uint32_t>>> selections() const;
  std::vector<std::vector<std::uint32_t>> input_indices() const;

  struct State {
    std::atomic<std::uint64_t> taken{0};
    std::atomic<std::uint64_t> answered{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::optional<std::vector<std::uint32_t>>> selections;
    std::vector<std::vector<std::uint32_t>> input_indices;
  };

 private:
  FakeSessionOptions options_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<channel::AsyncSemaphore> gate_ = std::make_shared<channel::AsyncSemaphore>(0);
  std::shared_ptr<channel::AsyncSemaphore> terminated_ =
      std::make_shared<channel::AsyncSemaphore>(0);
  driver::SessionId session_id_;
  channel::Sender<driver::InferenceRequest> request_tx_;
  driver::OutputSender output_tx_;
  driver::OutputReceiver output_rx_;
  driver::ShutdownSender shutdown_tx_;
};

// Input buffers for the played model; the first byte of each is `mark`.
std::vector<npu::HostBuffer> inputs_marked(std::uint8_t mark, std::uint64_t fill = 0);

}  // namespace oskavel_rt_core::session::testing
