// The simulated device's DRAM, program, task starts, executors, commits and
// profile queues.
#include "platform-sim/hardware/library/sim_device.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

#include "platform-sim/hardware/library/knobs.h"

namespace platform_sim::hal {
namespace {

// Models one device in host memory: DRAM allocations are anonymous mappings found by device
// address, and every processing element has an executor thread with a queue of starts. A loaded
// program maps keys to tasks; operand words complete a start, which runs the task's operations on
// its executor or, when small and the element is idle, on the calling thread. Commits flow from
// the tasks into one queue that waiters drain, and hints go into per-element profile queues. DRAM,
// program, operand latches, commits, profiles and each executor have a lock of their own.
constexpr std::uint64_t kPage = 4096;
// Start of the address range reported for profile queues. Nothing is mapped there: records are
// fetched with profile_pop.
constexpr std::uint64_t kProfileBase = 0xffff'0000'0000;

// A task without delays may run on the thread that starts it when it is
// quick: at most 64 KiB through the byte loops (add, xor), and at most 4 MiB
// of copies and fills, which go at memory speed. There the bytes stay in the
// caches of the core that wrote them (an upload) and reads them next (the
// download), where the element's thread on another core moved them through
// its own.
constexpr std::uint64_t kQuickLoopBytes = 64 * 1024;
constexpr std::uint64_t kQuickCopyBytes = 4 * 1024 * 1024;

// Keeps separate totals for looped and copied bytes, each with its own bound. One delay
// disqualifies the task, since it would put the starting thread to sleep; commits and hints cost
// nothing here.
bool quick(const SimTask& task) {
  std::uint64_t looped = 0;
  std::uint64_t moved = 0;
  for (const SimOp& op : task.ops) {
    if (op.kind == SimOpKind::Delay) return false;
    if (op.kind == SimOpKind::Commit || op.kind == SimOpKind::ProfileHint) continue;
    const bool copy = op.kind == SimOpKind::Copy || op.kind == SimOpKind::Fill;
    std::uint64_t& sum = copy ? moved : looped;
    const std::uint64_t bound = copy ? kQuickCopyBytes : kQuickLoopBytes;
    // Subtracting from the bound avoids an overflow with a huge length, and sum never exceeds
    // bound. With 60 KiB looped, a further 8 KiB is more than the 4 KiB left and makes the task
    // slow.
    if (op.len > bound - sum) return false;
    sum += op.len;
  }
  return true;
}

}  // namespace

SimDevice::SimDevice(npu_config::Config config, std::optional<NodeHold> hold, std::string node)
    : config_(config), hold_(std::move(hold)), node_(std::move(node)) {
  // Every executor exists before any thread looks for its own.
  for (std::uint32_t pe = 0; pe < pe_count(); ++pe)
    executors_.push_back(std::make_unique<Executor>());
  for (std::uint32_t pe = 0; pe < pe_count(); ++pe)
    executors_[pe]->thread = std::thread([this, pe] { run_executor(pe); });
  OSKAVEL_SIM_COUNT("devices_open", 1);
}

// Lets a task that is running finish, drops starts still queued, and frees what the caller did
// not.
SimDevice::~SimDevice() {
  for (auto& ex : executors_) {
    {
      npu_utils::MutexLock lock(ex->mutex);
      // Set under the mutex, so an executor cannot test the flag, miss the notification and then
      // sleep for good.
      ex->stop = true;
    }
    ex->cv.notify_all();
  }
  // Joined before the mappings go, because a running task still reads and writes them.
  for (auto& ex : executors_) ex->thread.join();
  npu_utils::MutexLock lock(dram_mutex_);
  for (auto& [addr, a] : dram_) munmap(a.bytes, a.size);
  // Takes the allocations left over out of the live count, as dram_free would have done one by
  // one.
  OSKAVEL_SIM_COUNT("dram_live", -static_cast<std::int64_t>(dram_.size()));
  OSKAVEL_SIM_COUNT("devices_open", -1);
}

// A configuration with zero elements counts as one, so there is an executor to run tasks.
std::uint32_t SimDevice::pe_count() const {
  return std::max<std::uint32_t>(config_.num_pe, 1);
}

// The second generation passes the profile queue base as operands 2 and 3.
std::uint32_t SimDevice::scalar_operands() const {
  return config_.architecture_id == 1 ? 4 : 2;
}

// Decodes and checks into a map of its own and swaps it in at the end, so a refused binary leaves
// the previous program in place. Tasks already started hold their own reference and survive the
// swap.
std::int32_t SimDevice::load_program(std::span<const std::uint8_t> bytes) {
  auto program = SimProgram::decode(bytes);
  if (!program) {
    OSKAVEL_SIM_COUNT("programs_refused", 1);
    return OSKAVEL_HAL_INVALID;
  }
  std::map<SimTaskKey, Loaded> tasks;
  for (auto& t : program->tasks) {
    if (t.key.pe >= pe_count()) {
      OSKAVEL_SIM_COUNT("programs_refused", 1);
      return OSKAVEL_HAL_INVALID;
    }
    // The key and the quick test are taken before the task is moved from. If a key occurs twice,
    // emplace keeps the first task.
    auto key = t.key;
    bool fast = quick(t);
    tasks.emplace(key, Loaded{std::make_shared<const SimTask>(std::move(t)), fast});
  }
  npu_utils::MutexLock lock(program_mutex_);
  program_ = std::move(tasks);
  OSKAVEL_SIM_COUNT("programs_loaded", 1);
  return OSKAVEL_HAL_OK;
}

std::int32_t SimDevice::dram_alloc(std::uint64_t size, std::uint64_t* out) {
  if (size == 0 || out == nullptr) return OSKAVEL_HAL_INVALID;
  npu_utils::MutexLock lock(dram_mutex_);
  // Written as a subtraction so that a huge size cannot overflow: with 100 bytes in total and 60
  // used, a request for 50 fails as 60 > 50.
  if (size > config_.size_dram || dram_used_ > config_.size_dram - size)
    return OSKAVEL_HAL_NO_MEMORY;
  // Anonymous pages start as zero and are not reserved in advance, so a large allocation costs
  // host memory as it is touched.
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (bytes == MAP_FAILED) return OSKAVEL_HAL_NO_MEMORY;
  // A size of 5000 advances the next address by 8192 for the data plus 4096 for the guard.
  // dram_free does not lower it, so a stale address is not handed out again.
  std::uint64_t addr = next_addr_;
  // A guard page between allocations: neighbours never look contiguous.
  next_addr_ += (size + kPage - 1) / kPage * kPage + kPage;
  dram_.emplace(addr, Allocation{static_cast<std::uint8_t*>(bytes), size});
  dram_used_ += size;
  *out = addr;
  OSKAVEL_SIM_COUNT("dram_allocs", 1);
  OSKAVEL_SIM_COUNT("dram_live", 1);
  return OSKAVEL_HAL_OK;
}

std::int32_t SimDevice::dram_free(std::uint64_t addr) {
  // The exclusive lock waits for copies and tasks that hold the lock shared, so no pointer from
  // locate() is in use when the mapping goes.
  npu_utils::MutexLock lock(dram_mutex_);
  auto it = dram_.find(addr);
  if (it == dram_.end()) return OSKAVEL_HAL_INVALID;
  dram_used_ -= it->second.size;
  munmap(it->second.bytes, it->second.size);
  dram_.erase(it);
  OSKAVEL_SIM_COUNT("dram_frees", 1);
  OSKAVEL_SIM_COUNT("dram_live", -1);
  return OSKAVEL_HAL_OK;
}

// Finds the allocation that starts at or before addr and checks that the whole range fits. The
// caller holds dram_mutex_, and the result is good for no longer than that hold.
std::uint8_t* SimDevice::locate(std::uint64_t addr, std::uint64_t len) {
  auto it = dram_.upper_bound(addr);
  if (it == dram_.begin()) return nullptr;
  --it;
  std::uint64_t off = addr - it->first;
  // For an allocation of 0x100 bytes, offset 0xf0 with length 0x20 fails, as 0x10 bytes remain; no
  // sum is formed that could wrap.
  if (off > it->second.size || len > it->second.size - off) return nullptr;
  return it->second.bytes + off;
}

std::int32_t SimDevice::write(std::uint64_t dest, const void* src, std::uint64_t len) {
  if (len == 0) return OSKAVEL_HAL_OK;
  if (src == nullptr) return OSKAVEL_HAL_INVALID;
  // Shared although bytes change: the lock protects the table and the mappings, not the contents.
  // Ordering accesses to the same bytes is up to the callers, by way of commits.
  npu_utils::SharedLock lock(dram_mutex_);
  std::uint8_t* p = locate(dest, len);
  if (p == nullptr) return OSKAVEL_HAL_FAULT;
  std::memcpy(p, src, len);
  return OSKAVEL_HAL_OK;
}

std::int32_t SimDevice::read(std::uint64_t src, void* dst, std::uint64_t len) {
  if (len == 0) return OSKAVEL_HAL_OK;
  if (dst == nullptr) return OSKAVEL_HAL_INVALID;
  npu_utils::SharedLock lock(dram_mutex_);
  const std::uint8_t* p = locate(src, len);
  if (p == nullptr) return OSKAVEL_HAL_FAULT;
  std::memcpy(dst, p, len);
  return OSKAVEL_HAL_OK;
}

// Collects words per element and slot until scalar_operands() have arrived, then starts the task.
// Starts for different slots may interleave. After a refusal the latch is empty and the sender
// begins again at index 0.
std::int32_t SimDevice::send_scalar(std::uint32_t pe, std::uint32_t slot, std::uint32_t index,
                                    std::uint32_t word) {
  // The task key stores the slot in a byte; without this check 0x101 would select slot 1.
  if (pe >= pe_count() || slot > 0xff) return OSKAVEL_HAL_INVALID;
  npu_utils::UniqueLock lock(latch_mutex_);
  Latch& latch = latches_[{pe, slot}];
  if (index != latch.count || index >= scalar_operands()) {
    // A word out of order would start a task at a torn address: refuse it.
    latch = Latch{};
    OSKAVEL_SIM_COUNT("out_of_order", 1);
    return OSKAVEL_HAL_INVALID;
  }
  latch.words[latch.count++] = word;
  if (latch.count < scalar_operands()) return OSKAVEL_HAL_OK;
  // Word 0 is the low half: 0x1000 followed by 0x2 gives base 0x2'0000'1000. Further words are
  // needed to complete the start but do not enter the address.
  std::uint64_t base = latch.words[0] | (std::uint64_t{latch.words[1]} << 32);
  latch = Latch{};
  // Released before the start, which may run the whole task on this thread while others want to
  // send operands.
  lock.unlock();
  return start(pe, SimTaskKey{static_cast<std::uint8_t>(pe), static_cast<std::uint8_t>(slot), {}},
               base);
}

std::int32_t SimDevice::send_triple(std::uint32_t pe, std::uint32_t slot, std::uint32_t entry,
                                    std::uint32_t low, std::uint32_t high) {
  if (pe >= pe_count() || slot > 0xff) return OSKAVEL_HAL_INVALID;
  {
    npu_utils::MutexLock lock(latch_mutex_);
    Latch& latch = latches_[{pe, slot}];
    // Scalar words left over in this slot mean that two starts were mixed; both are dropped.
    if (latch.count != 0) {
      latch = Latch{};
      OSKAVEL_SIM_COUNT("out_of_order", 1);
      return OSKAVEL_HAL_INVALID;
    }
  }
  return start(pe,
               SimTaskKey{static_cast<std::uint8_t>(pe), static_cast<std::uint8_t>(slot), entry},
               low | (std::uint64_t{high} << 32));
}

// Returns OK once the task is queued or run. A fault during the run does not reach the caller; it
// shows in the "task_faults" counter and as a missing commit.
std::int32_t SimDevice::start(std::uint32_t pe, const SimTaskKey& key, std::uint64_t base) {
  Loaded task;
  {
    npu_utils::MutexLock lock(program_mutex_);
    auto it = program_.find(key);
    if (it == program_.end()) {
      OSKAVEL_SIM_COUNT("unknown_tasks", 1);
      return OSKAVEL_HAL_INVALID;
    }
    // Copies the shared pointer, so the task outlives the lock and a program loaded meanwhile.
    task = it->second;
  }
  OSKAVEL_SIM_COUNT("tasks_started", 1);
  Executor& ex = *executors_[pe];
  {
    npu_utils::MutexLock lock(ex.mutex);
    // Running here is limited to an idle element with an empty queue; otherwise this task would
    // overtake earlier starts.
    if (!task.quick || ex.busy || !ex.queue.empty()) {
      ex.queue.push_back(Start{std::move(task.task), base});
      ex.cv.notify_one();
      return OSKAVEL_HAL_OK;
    }
    // Claims the element before the lock is dropped, which keeps its thread off the queue while
    // the task runs here.
    ex.busy = true;
  }
  // An idle element runs a small task at once, as a device would: the
  // start costs no wake of the element's thread, and the task's commits
  // reach the waiters as usual. Later starts queue behind it.
  finish(pe, execute(pe, *task.task, base));
  return OSKAVEL_HAL_OK;
}

// Called after every run, on the caller's thread or the executor's, and pairs with setting busy.
void SimDevice::finish(std::uint32_t pe, bool ok) {
  if (ok)
    OSKAVEL_SIM_COUNT("tasks_run", 1);
  else
    OSKAVEL_SIM_COUNT("task_faults", 1);
  Executor& ex = *executors_[pe];
  npu_utils::MutexLock lock(ex.mutex);
  ex.busy = false;
  // Starts queued during a run on the caller's thread were notified while busy was set, so the
  // executor went back to sleep and needs this second wake.
  if (!ex.queue.empty()) ex.cv.notify_one();
}

void SimDevice::run_executor(std::uint32_t pe) {
  Executor& ex = *executors_[pe];
  for (;;) {
    Start next;
    {
      npu_utils::UniqueLock lock(ex.mutex);
      ex.cv.wait(lock.native(),
                 [&]() REQUIRES(ex.mutex) { return ex.stop || (!ex.queue.empty() && !ex.busy); });
      // Stop is tested ahead of the queue, so closing a device does not wait for its backlog.
      if (ex.stop) return;
      next = std::move(ex.queue.front());
      ex.queue.pop_front();
      ex.busy = true;
    }
    // Runs without the executor's lock, so new starts can queue behind this one.
    finish(pe, execute(pe, *next.task, next.base));
  }
}

namespace {
// The DRAM lock held shared, or not, at a point of a task's run.
class DramHold {
 public:
  explicit DramHold(npu_utils::SharedMutex& mutex) : mutex_(mutex) {}
  // Covers the early returns of a failing task as well.
  ~DramHold() { let_go(); }
  DramHold(const DramHold&) = delete;
  DramHold& operator=(const DramHold&) = delete;
  // Does nothing when already held, so each operation can ask for it. The static analysis is off
  // because it cannot follow a lock that depends on held_.
  void take() NO_THREAD_SAFETY_ANALYSIS {
    if (held_) return;
    mutex_.lock_shared();
    held_ = true;
  }
  void let_go() NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    mutex_.unlock_shared();
    held_ = false;
  }

 private:
  npu_utils::SharedMutex& mutex_;
  bool held_ = false;
};
}  // namespace

// Runs the operations in order and returns false at the first bad range or unknown kind. Writes
// and commits made before that point stay.
bool SimDevice::execute(std::uint32_t pe, const SimTask& task, std::uint64_t base) {
  // One hold of the DRAM reader lock serves the task's data ops and commit
  // checks; it is let go only to sleep through a delay. Hints and commits
  // take locks under which DRAM's is never taken, and only allocation and
  // release (DRAM's writers) wait for a reader.
  DramHold dram(dram_mutex_);
  for (const SimOp& op : task.ops) {
    if (op.kind == SimOpKind::ProfileHint) {
      push_profile(pe, op.value);
      continue;
    }
    if (op.kind == SimOpKind::Delay) {
      // Sleeping with the lock would block allocation and release for the whole delay. Every
      // operation looks its addresses up again, so no pointer is carried across the gap.
      dram.let_go();
      std::this_thread::sleep_for(std::chrono::microseconds(op.value));
      continue;
    }
    // Refuses addresses that wrap past 2^64. The source check relies on the enum's order: a kind
    // that reads a source has to come no later than Xor.
    if (base + op.dst < base || (op.kind <= SimOpKind::Xor && base + op.src < base)) return false;
    dram.take();
    if (op.kind == SimOpKind::Commit) {
      // A commit needs its range to be allocated still, though it does not touch the bytes.
      if (locate(base + op.dst, op.len) == nullptr) return false;
      push_commit(base + op.dst, op.len);
      continue;
    }
    std::uint8_t* dst = locate(base + op.dst, op.len);
    if (dst == nullptr) return false;
    if (op.kind == SimOpKind::Fill) {
      // memset uses the low byte of the value, so 0x1ff fills with 0xff.
      std::memset(dst, static_cast<int>(op.value), op.len);
      continue;
    }
    const std::uint8_t* src = locate(base + op.src, op.len);
    if (src == nullptr) return false;
    auto v = static_cast<std::uint8_t>(op.value);
    switch (op.kind) {
      case SimOpKind::Copy:
        // memmove rather than memcpy, since source and destination may overlap within an
        // allocation.
        std::memmove(dst, src, op.len);
        break;
      case SimOpKind::Add:
        // Arithmetic is per byte and wraps without a carry: 250 + 10 gives 4.
        for (std::uint64_t i = 0; i < op.len; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + v);
        break;
      case SimOpKind::Xor:
        for (std::uint64_t i = 0; i < op.len; ++i) dst[i] = static_cast<std::uint8_t>(src[i] ^ v);
        break;
      default:
        return false;
    }
  }
  return true;
}

void SimDevice::push_commit(std::uint64_t addr, std::uint64_t len) {
  {
    npu_utils::MutexLock lock(commit_mutex_);
    commits_.push_back(oskavel_commit_info_t{addr, len});
  }
  // Notified after the lock is released, so a woken waiter does not run straight into it.
  commit_cv_.notify_all();
  OSKAVEL_SIM_COUNT("commits", 1);
}

// Takes up to `capacity` commits, oldest first, without waiting for more once there is one. Each
// turn checks interrupt, loss, commits and deadline in that order, so a timeout of 0 still
// collects what is queued.
std::int32_t SimDevice::wait_commits(oskavel_commit_info_t* out, std::uint64_t capacity,
                                     std::uint64_t timeout_ms, std::uint32_t* count) {
  if (out == nullptr || count == nullptr || capacity == 0) return OSKAVEL_HAL_INVALID;
  auto& knobs = Knobs::get();
  // The process-wide one-shot interrupt: the first wait on any device uses it up.
  if (knobs.take_interrupt()) return OSKAVEL_HAL_INTERRUPTED;
  npu_utils::UniqueLock lock(commit_mutex_);
  // Waits re-check the knobs every few milliseconds, so a time-out or loss
  // switched on while a wait is running takes effect.
  auto deadline = timeout_ms == OSKAVEL_HAL_NO_TIMEOUT
                      ? std::chrono::steady_clock::time_point::max()
                      : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (interrupted_) {
      // Cleared by the waiter that sees it, so one interrupt ends one wait.
      interrupted_ = false;
      return OSKAVEL_HAL_INTERRUPTED;
    }
    auto k = knobs.hot();
    if ((k.device_lost || k.node_lost) && knobs.lost(node_)) return OSKAVEL_HAL_NO_DEVICE;
    if (!k.commit_timeout && !commits_.empty()) {
      // With the bad_commit_count knob and capacity 4, two queued commits fill two entries while
      // the count says 5.
      std::uint64_t n = std::min<std::uint64_t>(capacity, commits_.size());
      for (std::uint64_t i = 0; i < n; ++i) {
        out[i] = commits_.front();
        commits_.pop_front();
      }
      *count = static_cast<std::uint32_t>(k.bad_commit_count ? capacity + 1 : n);
      return OSKAVEL_HAL_OK;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return OSKAVEL_HAL_TIMED_OUT;
    // The last slice is shortened to the time left, so a wait with 2 ms to go sleeps 2 ms and not
    // 5.
    auto slice =
        std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5));
    commit_cv_.wait_for(lock.native(), slice);
  }
}

void SimDevice::interrupt() {
  {
    npu_utils::MutexLock lock(commit_mutex_);
    // The flag remains until a wait consumes it, so an interrupt that comes just before a wait is
    // not lost.
    interrupted_ = true;
  }
  commit_cv_.notify_all();
}

std::int32_t SimDevice::profile_alloc(std::uint32_t pe, std::uint32_t queue,
                                      std::uint32_t entries) {
  // Each element has the single queue number 0, and the capacity must not be zero.
  if (pe >= pe_count() || queue != 0 || entries == 0) return OSKAVEL_HAL_INVALID;
  npu_utils::MutexLock lock(profile_mutex_);
  auto& q = profile_[pe];
  if (q.allocated) return OSKAVEL_HAL_BUSY;
  q = ProfileQueue{true, entries, {}};
  // Makes push_profile start recording; profile_dealloc has to undo it exactly once per queue.
  profile_queues_.fetch_add(1, std::memory_order_release);
  return OSKAVEL_HAL_OK;
}

std::int32_t SimDevice::profile_dealloc(std::uint32_t pe, std::uint32_t queue) {
  if (pe >= pe_count() || queue != 0) return OSKAVEL_HAL_INVALID;
  npu_utils::MutexLock lock(profile_mutex_);
  auto it = profile_.find(pe);
  if (it == profile_.end() || !it->second.allocated) return OSKAVEL_HAL_INVALID;
  // Records not yet popped are discarded with the queue.
  profile_.erase(it);
  profile_queues_.fetch_sub(1, std::memory_order_release);
  return OSKAVEL_HAL_OK;
}

std::int32_t SimDevice::profile_pop(std::uint32_t pe, std::uint32_t queue, std::uint64_t* buffer,
                                    std::uint32_t* count) {
  if (pe >= pe_count() || queue != 0 || buffer == nullptr || count == nullptr)
    return OSKAVEL_HAL_INVALID;
  npu_utils::MutexLock lock(profile_mutex_);
  auto it = profile_.find(pe);
  if (it == profile_.end() || !it->second.allocated) return OSKAVEL_HAL_INVALID;
  auto& q = it->second;
  // Injected records join behind the recorded ones and bypass the capacity, so a test can deliver
  // more than the queue holds. They are removed from the process-wide store here, even if the
  // buffer takes only some of them.
  for (std::uint64_t r : Knobs::get().take_injected_profile(pe)) q.records.push_back(r);
  // *count may exceed what is there: room for 10 with 3 records queued copies 3 and reports 3.
  std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(*count, q.records.size()));
  for (std::uint32_t i = 0; i < n; ++i) {
    buffer[i] = q.records.front();
    q.records.pop_front();
  }
  *count = n;
  return OSKAVEL_HAL_OK;
}

std::int32_t SimDevice::profile_base(std::uint32_t pe, std::uint32_t queue, std::uint64_t* out) {
  if (pe >= pe_count() || queue != 0 || out == nullptr) return OSKAVEL_HAL_INVALID;
  *out = kProfileBase + (std::uint64_t{pe} << 16);
  return OSKAVEL_HAL_OK;
}

void SimDevice::push_profile(std::uint32_t pe, std::uint32_t hint) {
  // Profiling off (no queue allocated): no lock, clock or knob read per hint.
  if (profile_queues_.load(std::memory_order_acquire) == 0) return;
  npu_utils::MutexLock lock(profile_mutex_);
  auto it = profile_.find(pe);
  if (it == profile_.end() || !it->second.allocated) return;
  auto& q = it->second;
  // A full queue keeps its old records and drops the new one, which is counted.
  if (q.records.size() >= q.capacity) {
    OSKAVEL_SIM_COUNT("profile_overflow", 1);
    return;
  }
  auto k = Knobs::get().snapshot();
  // Cycles at the record's clock; the simulator's is 1 MHz (one per microsecond).
  std::uint64_t mhz = k.tamrel ? std::max<std::uint32_t>(config_.profiling_frequency_in_mhz, 1) : 1;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  opened_)
                .count();
  // 2000 microseconds after opening at 500 MHz is cycle 1,000,000, plus the start value from the
  // knob.
  std::uint64_t cycle = k.profile_start_cycle + static_cast<std::uint64_t>(us) * mhz;
  std::uint64_t record;
  // The record layout depends on the architecture. Cycle 5 with hint 3 is 0x5'0000'0003 for id 0
  // and 0x5'0003 for the others. The shift drops high cycle bits, so the cycle wraps after 32 or
  // 48 bits, and the mask keeps a large hint out of the cycle field.
  switch (config_.architecture_id) {
    case 0:
      record = (cycle << 32) | hint;
      break;  // index bits 0-31, cycle 32-63
    case 1:
      record = (cycle << 16) | (hint & 0x3fff);
      break;  // index 0-13, cycle 16-63
    default:
      record = (cycle << 16) | (hint & 0xffff);
      break;  // index 0-15, cycle 16-63
  }
  q.records.push_back(record);
}

}  // namespace platform_sim::hal
