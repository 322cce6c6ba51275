// A session's scheduler on a real asynchronous runtime with runs that tests
// hold and release: each run records what it was started with, waits for
// its release, answers every request of its batch, then gives its NPU
// thread back. Requests go straight into the session's request channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/driver/event_driven/sched.h"

namespace oskavel_rt_core::driver::sched_testing {

inline constexpr std::chrono::seconds kDeadline{10};
// The target of the fixture's own log line "NPU threads released", made
// when the last of a session's NPU threads is dropped.
inline constexpr std::string_view kFixtureTarget = "sched_testing";

// What one run was started with.
struct RunRecord {
  std::uint64_t run_id = 0;
  std::uint64_t npu_thread = 0;  // the thread's DRAM base: which thread it was
  std::uint64_t model_index = 0;
  std::vector<std::string> contexts;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> inputs;
  std::size_t completed_before = 0;  // runs finished when this one started
};

class HeldRuns {
 public:
  // Runs finish at once when `hold` is false.
  explicit HeldRuns(bool hold) : state_(std::make_shared<State>()) { state_->hold = hold; }

  RunStarter starter() const;
  // Waits until `n` runs have started; false at the deadline.
  bool wait_started(std::size_t n) const;
  void release(std::uint64_t run_id) const;
  // The next start stops (an internal fault) before it takes the batch.
  void fail_next_start() const;
  std::vector<RunRecord> records() const;
  std::size_t completed() const;

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool fail_next = false;
    std::vector<RunRecord> records;
    std::size_t completed = 0;
    std::map<std::uint64_t, channel::Sender<bool>> gates_tx;
    std::map<std::uint64_t, channel::Receiver<bool>> gates_rx;
    std::pair<channel::Sender<bool>, channel::Receiver<bool>> gate(std::uint64_t run_id);
  };

 private:
  std::shared_ptr<State> state_;
};

std::uint64_t thread_base(std::size_t i);

struct SessionOptions {
  std::size_t npu_threads = 1;
  std::size_t models = 1;
  std::optional<dynamic_batching::DynamicBatchConfig> batching{};
  std::size_t request_capacity = 16;
  std::size_t sched_capacity = 16;
  bool hold_runs = true;
};

class SchedSession {
 public:
  explicit SchedSession(SessionOptions options);
  ~SchedSession();

  // A request whose context is `tag` and whose one input (tensor 1) holds
  // `input_len` bytes of `fill`.
  InferenceRequest request(const std::string& tag, std::uint64_t model_index = 0,
                           std::size_t input_len = 4, std::uint8_t fill = 0) const;
  void send(InferenceRequest request) const;
  void send(const std::string& tag) const { send(request(tag)); }
  void signal(ShutdownSignal s) const;

  // The next answer, failing the test at the deadline.
  OutputItem next_answer() const;
  // The context text of an answer (outputs or failure).
  static std::string context_of(const OutputItem& item);
  // Waits for `Terminated` of this session; false at the deadline.
  bool terminated(std::chrono::milliseconds within = kDeadline) const;

  HeldRuns runs{true};
  channel::Sender<InferenceRequest> request_tx;
  ShutdownSender shutdown_tx;
  channel::Receiver<CoordinatorEvent> coordinator_rx;
  OutputSender output_tx;
  OutputReceiver output_rx;
  SessionId session_id;
  std::shared_ptr<async_runtime::AsyncRuntime> runtime;
};

}  // namespace oskavel_rt_core::driver::sched_testing
