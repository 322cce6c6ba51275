// One opened simulated device: DRAM (zero-filled allocations above 4 GiB,
// every access bounds-checked), the loaded program, operand latches per task
// slot, one executor per processing element (its thread, or the starting
// thread for a small task on an idle element), the commit queue with its
// waits, and the profile queues.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "npu-config/src/config.h"
#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/npu/raw/oskavel_hal_abi.h"
#include "platform-sim/device-tree/src/node_hold.h"
#include "platform-sim/hardware/src/sim_program.h"

namespace platform_sim::hal {

class SimDevice {
 public:
  static constexpr std::uint64_t kDramBase = std::uint64_t{1} << 32;

  // `node`: the name of the node it was opened from ("npu0pe0-1").
  SimDevice(npu_config::Config config, std::optional<NodeHold> hold, std::string node);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  const npu_config::Config& config() const { return config_; }
  const std::string& node() const { return node_; }

  std::int32_t load_program(std::span<const std::uint8_t> bytes);

  std::int32_t dram_alloc(std::uint64_t size, std::uint64_t* out);
  std::int32_t dram_free(std::uint64_t addr);
  std::int32_t write(std::uint64_t dest, const void* src, std::uint64_t len);
  std::int32_t read(std::uint64_t src, void* dst, std::uint64_t len);

  std::int32_t send_scalar(std::uint32_t pe, std::uint32_t slot, std::uint32_t index,
                           std::uint32_t word);
  std::int32_t send_triple(std::uint32_t pe, std::uint32_t slot, std::uint32_t entry,
                           std::uint32_t low, std::uint32_t high);

  std::int32_t wait_commits(oskavel_commit_info_t* out, std::uint64_t capacity,
                            std::uint64_t timeout_ms, std::uint32_t* count);
  void interrupt();

  std::int32_t profile_alloc(std::uint32_t pe, std::uint32_t queue, std::uint32_t entries);
  std::int32_t profile_dealloc(std::uint32_t pe, std::uint32_t queue);
  std::int32_t profile_pop(std::uint32_t pe, std::uint32_t queue, std::uint64_t* buffer,
                           std::uint32_t* count);
  std::int32_t profile_base(std::uint32_t pe, std::uint32_t queue, std::uint64_t* out);

 private:
  struct Start {
    std::shared_ptr<const SimTask> task;
    std::uint64_t base;
  };
  struct Loaded {
    std::shared_ptr<const SimTask> task;
    bool quick = false;  // may run on the starting thread
  };
  struct Executor {
    npu_utils::Mutex mutex;
    std::condition_variable cv;
    std::deque<Start> queue GUARDED_BY(mutex);
    bool busy GUARDED_BY(mutex) = false;  // a task of this element is running
    bool stop GUARDED_BY(mutex) = false;
    std::thread thread;
  };
  struct Latch {
    std::uint32_t words[4] = {};
    std::uint32_t count = 0;
  };
  struct ProfileQueue {
    bool allocated = false;
    std::uint32_t capacity = 0;
    std::deque<std::uint64_t> records;
  };

  std::uint32_t pe_count() const;
  std::uint32_t scalar_operands() const;
  std::int32_t start(std::uint32_t pe, const SimTaskKey& key, std::uint64_t base);
  void run_executor(std::uint32_t pe);
  // Counts a task as run (or faulted) and frees its element.
  void finish(std::uint32_t pe, bool ok);
  // Holds the DRAM lock shared for the task's data ops, not through its
  // delays: a hold the analysis cannot follow.
  bool execute(std::uint32_t pe, const SimTask& task, std::uint64_t base) NO_THREAD_SAFETY_ANALYSIS;
  // The bytes [addr, addr + len) when they lie inside one allocation.
  std::uint8_t* locate(std::uint64_t addr, std::uint64_t len) REQUIRES_SHARED(dram_mutex_);
  void push_profile(std::uint32_t pe, std::uint32_t hint);
  void push_commit(std::uint64_t addr, std::uint64_t len);

  npu_config::Config config_;
  std::optional<NodeHold> hold_;
  std::string node_;
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();

  npu_utils::SharedMutex dram_mutex_;
  // Anonymous mappings: zero pages until touched, so a large area costs
  // nothing until it is used.
  struct Allocation {
    std::uint8_t* bytes = nullptr;
    std::uint64_t size = 0;
  };
  std::map<std::uint64_t, Allocation> dram_ GUARDED_BY(dram_mutex_);
  std::uint64_t next_addr_ GUARDED_BY(dram_mutex_) = kDramBase;
  std::uint64_t dram_used_ GUARDED_BY(dram_mutex_) = 0;

  npu_utils::Mutex program_mutex_;
  std::map<SimTaskKey, Loaded> program_ GUARDED_BY(program_mutex_);

  npu_utils::Mutex latch_mutex_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, Latch> latches_ GUARDED_BY(latch_mutex_);

  npu_utils::Mutex commit_mutex_;
  std::condition_variable commit_cv_;
  std::deque<oskavel_commit_info_t> commits_ GUARDED_BY(commit_mutex_);
  bool interrupted_ GUARDED_BY(commit_mutex_) = false;

  npu_utils::Mutex profile_mutex_;
  std::map<std::uint32_t, ProfileQueue> profile_ GUARDED_BY(profile_mutex_);
  // Queues allocated: a task's profile hints cost nothing while it is 0.
  std::atomic<std::uint32_t> profile_queues_{0};

  std::vector<std::unique_ptr<Executor>> executors_;
};

}  // namespace platform_sim::hal
