// The threaded NPU API: device transfers become requests for the device's
// I/O threads, commit waiting runs on its commit thread, and task starts are
// throttled by an operand queue of `operand_queue_depth` tokens. Callers on
// the asynchronous runtime never copy to or from the device; they send a
// task's operand words themselves when a slot is free, which costs less than
// waking another thread.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/npu/async_impl/device_health.h"
#include "oskavel-rt-core/src/npu/async_impl/io_threads.h"
#include "oskavel-rt-core/src/npu/npu_api.h"
#include "oskavel-rt-core/src/npu/profiler/npu_profiler.h"
#include "oskavel-rt-core/src/runtime_config.h"

namespace oskavel_rt_core::npu {

struct CommitRequest {
  // Withdraw: the waits of a task that did not start, those answering to
  // `events` (they were sent ahead of its start).
  enum class Kind : std::uint8_t { Wait, Terminate, Withdraw };
  Kind kind = Kind::Wait;
  std::vector<WaitRequest> requests;
  channel::Sender<Unit> ack;
  EventSender events;  // Withdraw
};

// "{}-commit-thread"
std::string commit_thread_name(const DeviceId& id);

class AsyncNpuApiImpl final : public NpuApi {
 public:
  struct Executors {
    asio::any_io_executor runtime;   // where task starts wait for an operand slot
    asio::any_io_executor blocking;  // where operand words are sent
  };
  // Opens the device and starts its threads. Refuses (InvalidRuntimeConfig)
  // an I/O thread count, commit batch size or operand depth of 0, a commit
  // batch size above 24, a round-robin commit pinning or an empty
  // round-robin I/O range, before anything starts.
  static std::expected<std::shared_ptr<AsyncNpuApiImpl>, RuntimeErrorKind> create(
      std::shared_ptr<const RuntimeConfig> config, const device_api::DeviceFile& device,
      Executors executors, std::shared_ptr<ProfileSink> profiling = nullptr);
  ~AsyncNpuApiImpl() override;

  std::string_view name() const override { return "AsyncNpuApiImpl"; }
  const DeviceId& device_id() const override { return npu_->device_id(); }
  const std::shared_ptr<const RawNpu>& device() const override { return npu_; }

  std::expected<DramAreas, NpuApiError> load(const ProgramView& program) override;
  void write(WriteSource src, std::uint64_t dest, TensorIndex index, EventSender events) override;
  void write_batch(std::vector<IoWriteRequestTensor> requests, EventSender events) override;
  void read(std::uint64_t src, std::span<std::uint8_t> dest, TensorIndex index, EventSender events,
            bool loadable, std::uint64_t aligned_size) override;
  void spawn_submit(const DramAddressRange& area, const NpuTaskBody& task, std::uint32_t task_id,
                    std::vector<WaitRequest> waits, EventSender events) override;
  void release_operand_slot() override;
  void register_commit_waits(std::vector<WaitRequest> requests) override;
  channel::OneshotReceiver<Unit> stop() override;
  std::optional<std::string> lost() const override { return health_->failure(); }

  // Tokens held by started tasks that have not produced a first output.
  std::size_t operand_slots_in_use() const;

 private:
  AsyncNpuApiImpl() = default;
  void send_io(IoRequest request);
  // The device is lost for good (called on the commit thread, which then
  // closes the handle and ends): the I/O threads end and task starts waiting
  // for an operand slot give up. Nothing when a stop came first.
  void give_up_device();
  void join_threads();
  // Each sends its threads their Terminate; the receiver completes once
  // they have all acknowledged it (or ended without).
  channel::OneshotReceiver<Unit> stop_io_server();
  channel::OneshotReceiver<Unit> stop_commit_server();
  // On the runtime when there is one, else here, before it returns.
  channel::OneshotReceiver<Unit> wait_for_acks(channel::Receiver<Unit> acks, std::size_t expected);

  std::shared_ptr<const RuntimeConfig> config_;
  std::shared_ptr<const RawNpu> npu_;
  std::shared_ptr<DeviceHealth> health_;
  Executors executors_;
  // Requests are accepted (or refused after a stop) under the lock, so none
  // lands behind the threads' Terminate requests unanswered.
  npu_utils::Mutex io_mutex_;
  channel::Sender<IoRequest> io_tx_ GUARDED_BY(io_mutex_);
  std::shared_ptr<channel::Receiver<IoRequest>> io_leftovers_;
  channel::Sender<CommitRequest> commit_tx_;  // waits, then its Terminate
  // The operand queue; task starts hold only a weak reference to its
  // receiving end, so a stop (which drops it) fails the starts still waiting.
  // Guards the queue's ends, which a stop drops while runs give tokens back.
  mutable npu_utils::Mutex operand_mutex_;
  channel::Sender<Unit> operand_tx_ GUARDED_BY(operand_mutex_);
  std::shared_ptr<channel::Receiver<Unit>> operand_rx_ GUARDED_BY(operand_mutex_);
  // Task starts waiting for a slot; a new start goes behind them.
  std::shared_ptr<std::atomic<std::size_t>> waiting_starts_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::vector<std::thread> threads_;
  std::shared_ptr<NpuProfiler> profiler_;  // when device profiling is on
  std::atomic<bool> stopped_{false};
};

}  // namespace oskavel_rt_core::npu
