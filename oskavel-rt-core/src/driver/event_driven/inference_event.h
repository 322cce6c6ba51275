// `RunEvent`, what an inference run hears on its own channel: device reports
// (tensors ready, tensors failed, a task that never started), a CPU task's
// outputs, and the end of one piece of work the run started. `RunSink` is
// the run's end of a piece of work: requests carry it, and when the last
// holder lets go it reports `WorkDone`, after everything sent through it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/dag/readiness.h"
#include "oskavel-rt-core/src/driver/event_driven/cpu_task.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/npu_api.h"

namespace oskavel_rt_core::driver {

inline constexpr std::string_view kInferenceTarget =
    "oskavel_rt_core::driver::event_driven::inference";

// A CPU task's job handed back: its outputs (or error) and the scratch map.
struct CpuTaskDone {
  std::uint32_t task_id = 0;
  CpuTaskOutputs outputs;
  // How long the calculation took: whether the task's next job is short
  // enough to run in place.
  std::chrono::nanoseconds took{0};
};

// Nothing more will come from this piece of work.
struct WorkDone {
  std::uint32_t work = 0;
};

struct RunEvent {
  // TensorsReady, Failed or TaskFailed, as the NPU API answers.
  std::variant<npu::NpuEvent, CpuTaskDone, WorkDone> body;
  // The piece of work this event is the last word of: no `WorkDone` of its
  // own follows, so the run never waits for a second hand-over.
  std::optional<std::uint32_t> ends_work = std::nullopt;

  static RunEvent tensors_ready(npu::TensorPlacement placement, npu::IoBatchArray tensors);
};
using RunEventSender = channel::Sender<RunEvent>;

// One piece of work a run started and waits for the end of.
struct RunWork {
  enum class Kind : std::uint8_t { Io, NpuTask, CpuTask };
  Kind kind = Kind::Io;
  std::uint32_t task = 0;
  bool live = true;
};

// The storage of a run's sinks, used again from one piece of work to the
// next. A sink goes with its last holder, on whichever thread that is, so
// each kept block sits in a slot of its own, taken and filled by one atomic
// exchange (no lock); all have the size of the first one given. The slots
// live in a pool that this owner and every block out hold by one count each:
// the allocators in the sinks' control blocks are then plain pointers, whose
// copies (made by every shared pointer's allocation and release) cost no
// reference count of their own.
class SinkBlocks {
 public:
  class Pool {
   public:
    // A block of `size` bytes: a kept one, or a new one. Each holds the pool
    // until it is given back.
    void* take(std::size_t size);
    void give(void* block, std::size_t size) noexcept;
    void release() noexcept;

   private:
    friend class SinkBlocks;
    Pool() = default;
    ~Pool();

    // More are freed: a thread's runs rarely hold more pieces of work at once.
    static constexpr std::size_t kKept = 16;
    std::atomic<std::size_t> refs_{1};  // the owner's, and one per block out
    std::atomic<std::size_t> size_{0};
    std::atomic<void*> kept_[kKept] = {};
  };

  SinkBlocks() : pool_(new Pool()) {}
  SinkBlocks(const SinkBlocks&) = delete;
  SinkBlocks& operator=(const SinkBlocks&) = delete;
  ~SinkBlocks() { pool_->release(); }

  Pool* pool() const { return pool_; }
  void* take(std::size_t size) { return pool_->take(size); }
  void give(void* block, std::size_t size) noexcept { pool_->give(block, size); }

 private:
  Pool* pool_;
};

// Allocates from a SinkBlocks (the sink and its reference counts in one
// block), whose pool each block out keeps alive until it has gone back.
template <typename T>
struct SinkAllocator {
  using value_type = T;
  SinkBlocks::Pool* pool;

  explicit SinkAllocator(const std::shared_ptr<SinkBlocks>& b) : pool(b->pool()) {}
  template <typename U>
  SinkAllocator(const SinkAllocator<U>& other) : pool(other.pool) {}  // NOLINT

  T* allocate(std::size_t n) {
    if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(pool->take(sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n != 1) return ::operator delete(p);
    pool->give(p, sizeof(T));
  }
  template <typename U>
  bool operator==(const SinkAllocator<U>& other) const {
    return pool == other.pool;
  }
};

// The reports a run's sinks send it from inside the run's own steps (a copy
// made in place, a commit the step found, a CPU job its worker ran) while
// nothing waits in its channel: listed here, where only the run reads them,
// they cost neither end the channel's lock. The run reads this list before
// its channel, which keeps the reports in order: one goes here only while
// the channel is empty, and once one waits there every later one follows it
// there until the run has emptied it again.
class RunInbox {
 public:
  // Reports kept at most; past them the channel takes the rest.
  static constexpr std::size_t kSlots = 8;

  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == kSlots; }
  std::size_t size() const { return size_; }
  // Stays where it is until popped: reports the run sends while it handles
  // this one go to other slots.
  RunEvent& front() { return *slots_[head_]; }
  void push(RunEvent&& event) {
    slots_[(head_ + size_) % kSlots].emplace(std::move(event));
    ++size_;
  }
  void pop() {
    slots_[head_].reset();
    head_ = (head_ + 1) % kSlots;
    --size_;
  }
  void clear() {
    while (!empty()) pop();
  }

 private:
  std::array<std::optional<RunEvent>, kSlots> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct RunBooks;

// Marks a step of a run in progress on this thread: while it lasts, the
// run's sinks report into its inbox (see RunInbox). Steps nest (a run
// started inside another's step); the innermost one counts.
class OwnSteps {
 public:
  explicit OwnSteps(RunBooks& books);
  OwnSteps(const OwnSteps&) = delete;
  OwnSteps& operator=(const OwnSteps&) = delete;
  ~OwnSteps();

  // The inbox a report through `tx` goes to now, if any: the run's whose
  // step this thread is in, when `tx` is its channel, that is empty and the
  // inbox has room.
  static RunInbox* inbox_for(const RunEventSender& tx);

 private:
  RunBooks& books_;
  OwnSteps* outer_;
};

// A set of a run's task ids, one flag per task of the graph: a look-up and
// an insertion are an index, and a reset keeps the storage.
class TaskIdSet {
 public:
  // Empty, for the ids below `tasks`.
  void reset(std::size_t tasks) { flags_.assign(tasks, 0); }
  // Every id the set can hold is below this.
  std::size_t id_bound() const { return flags_.size(); }
  bool contains(std::uint32_t id) const { return id < flags_.size() && flags_[id] != 0; }
  // `id` below `id_bound()`; false when it was in the set already.
  bool insert(std::uint32_t id) {
    if (flags_[id] != 0) return false;
    flags_[id] = 1;
    return true;
  }

 private:
  std::vector<std::uint8_t> flags_;
};

// A run's report channel and the storage of its books. The NPU thread keeps
// them between runs, so a run starts without allocating them anew; the next
// run empties the channel (reports a run sent itself may be left unread) and
// refills the books from the graph.
struct RunBooks {
  RunEventSender event_tx;
  channel::Receiver<RunEvent> event_rx;
  RunInbox inbox;
  dag::Readiness required;
  std::vector<std::uint32_t> remaining_outputs;
  // The tasks whose first output has been noted: an NPU task's has given
  // its operand token back.
  TaskIdSet notified_tasks;
  std::vector<std::uint8_t> task_state;
  std::vector<RunWork> works;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lent;  // (work, tensor)
  // Scratch lists of one event's handling, emptied before each use.
  std::vector<std::uint32_t> ready;
  std::vector<std::uint32_t> forwarded;
  std::shared_ptr<SinkBlocks> sinks = std::make_shared<SinkBlocks>();
  // The outputs the answers collect; the inputs ready in host memory.
  std::vector<std::uint32_t> answered;
  std::vector<std::uint32_t> host_ready;
};

// Its members are compiled once, in inference_event.cpp: inline, every file
// that includes this header paid for the event variant's moves at its end.
class RunSink final : public npu::EventSink {
 public:
  // `answers`: the tensors a device transfer answers, each once (0: not
  // counted). The answer that names the last of them carries the work's end,
  // so no `WorkDone` of its own follows; answers past it are dropped.
  RunSink(RunEventSender tx, std::uint32_t work, std::uint32_t answers = 0);
  // An NPU task's sink: `own`, the task's outputs, are answered once each,
  // through this sink or another task's of the run (a batch of reads is
  // answered through the first sink in it). The answer that names the last
  // of its own carries the work's end; answers naming only its own past it
  // are dropped, those naming other tasks' tensors still pass (their tasks
  // are still out). A task that never started reports its end alone.
  RunSink(RunEventSender tx, std::uint32_t work, const npu::IoBatchArray& own);
  RunSink(const RunSink&) = delete;
  RunSink& operator=(const RunSink&) = delete;
  ~RunSink() override;

  bool deliver(npu::NpuEvent event) override;
  bool post(RunEvent&& event);
  // The work's last event, which also ends it.
  bool post_last(RunEvent&& event);

 private:
  bool deliver_own(npu::NpuEvent&& event);
  // To the run's inbox when its step is sending, else on the channel.
  bool send(RunEvent&& event);

  RunEventSender tx_;
  std::uint32_t work_;
  std::uint32_t answers_;  // still to come; counted only when it started above 0
  bool counted_;
  bool ended_ = false;
  // An NPU task's answers come from whichever threads matched its commits,
  // at once: each answer is counted and sent under this lock, so the one
  // carrying the end is both counted and sent last.
  npu_utils::Mutex own_mutex_;
  // An NPU task's outputs and (bit i for own_[i]) those still to be answered.
  npu::IoBatchArray own_;
  std::uint8_t own_left_ GUARDED_BY(own_mutex_) = 0;
};

}  // namespace oskavel_rt_core::driver

// A run's report channel is compiled once, in inference_event.cpp.
extern template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::RunEvent>;
