// The single-thread NPU API: no thread of its own. Copies run on the
// caller's thread and commit waiting runs there when the caller asks for it.
#pragma once

#include <memory>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/npu/async_impl/commit_server.h"
#include "oskavel-rt-core/src/npu/async_impl/device_health.h"
#include "oskavel-rt-core/src/npu/npu_api.h"
#include "oskavel-rt-core/src/npu/profiler/npu_profiler.h"
#include "oskavel-rt-core/src/runtime_config.h"

namespace oskavel_rt_core::npu {

// The copies of the single-thread build, made on the calling thread.
class SingleThreadIoSubmitter {
 public:
  explicit SingleThreadIoSubmitter(std::shared_ptr<const RawNpu> npu) : npu_(std::move(npu)) {}
  // One input into DRAM: TensorsReady (NpuDram, [index]) or a failure.
  void write(WriteSource src, std::uint64_t dest, TensorIndex index,
             const EventSender& events) const;
  // Output reads (at most eight), each answered by its read; a failure
  // answers the failed one and those not read yet ("fail to read from DRAM").
  void read(std::span<const IoReadRequest> reads, const EventSender& events) const;

 private:
  std::shared_ptr<const RawNpu> npu_;
};

// Commit waiting on the calling thread: the shared matching (CommitServer)
// over a waiting list behind a lock, whose output reads the submitter makes.
class SingleThreadCommitServer {
 public:
  // The most a single wait on the device lasts.
  static constexpr std::uint64_t kWaitSliceMs = 100;

  SingleThreadCommitServer(std::shared_ptr<const RawNpu> npu, const SingleThreadIoSubmitter& io,
                           std::uint64_t commit_batch_size, DeviceHealth& health);
  // Registers `new_requests`, then waits for commits until every waiting
  // request has been answered (or the device failed, which answers them
  // with the failure). Concurrent calls take turns.
  void run(std::vector<WaitRequest> new_requests);

 private:
  std::shared_ptr<const RawNpu> npu_;
  std::uint64_t commit_batch_size_;
  DeviceHealth& health_;
  npu_utils::Mutex waiting_mutex_;
  CommitServer server_ GUARDED_BY(waiting_mutex_);
};

class SingleThreadNpuApiImpl final : public NpuApi {
 public:
  static std::expected<std::shared_ptr<SingleThreadNpuApiImpl>, NpuApiError> create(
      std::shared_ptr<const RuntimeConfig> config, const device_api::DeviceFile& device,
      std::shared_ptr<ProfileSink> profiling = nullptr);

  std::string_view name() const override { return "SingleThreadNpuApiImpl"; }
  const DeviceId& device_id() const override { return npu_->device_id(); }
  const std::shared_ptr<const RawNpu>& device() const override { return npu_; }

  std::expected<DramAreas, NpuApiError> load(const ProgramView& program) override;
  void write(WriteSource src, std::uint64_t dest, TensorIndex index, EventSender events) override;
  void write_batch(std::vector<IoWriteRequestTensor> requests, EventSender events) override;
  void read(std::uint64_t src, std::span<std::uint8_t> dest, TensorIndex index, EventSender events,
            bool loadable, std::uint64_t aligned_size) override;
  // Starts the task, then waits for its outputs here (see register_commit_waits).
  void spawn_submit(const DramAddressRange& area, const NpuTaskBody& task, std::uint32_t task_id,
                    std::vector<WaitRequest> waits, EventSender events) override;
  void release_operand_slot() override {}
  // The commit server's run: returns once every waiting request has been
  // answered.
  void register_commit_waits(std::vector<WaitRequest> requests) override;
  channel::OneshotReceiver<Unit> stop() override;
  std::optional<std::string> lost() const override { return health_.failure(); }

 private:
  SingleThreadNpuApiImpl() = default;
  std::shared_ptr<NpuProfiler> profiler_;
  std::uint64_t commit_batch_size_ = 24;
  std::shared_ptr<const RawNpu> npu_;
  DeviceHealth health_;
  std::optional<SingleThreadIoSubmitter> io_submitter_;
  std::optional<SingleThreadCommitServer> commit_server_;
};

}  // namespace oskavel_rt_core::npu
