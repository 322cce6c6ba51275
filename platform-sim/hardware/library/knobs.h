// Process-wide knobs and counters of the simulated hardware library: what
// kind of hardware it reports, which configuration preset, and the faults it
// injects. Read from OSKAVEL_SIM_HAL at first use, changed by the controls.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "npu-utils/src/mutex.h"

namespace platform_sim::hal {

struct Fault {
  std::int32_t code = 0;
  std::int32_t times = -1;  // negative: every call
};

struct KnobValues {
  bool tamrel = false;                   // report "tamrel" instead of "sim"
  std::optional<std::string> preset;     // configuration preset; none: the process-wide one
  std::optional<std::string> version;    // the version text reported; none: the kind's own
  std::optional<std::string> type_text;  // the type text reported, any bytes; none: the kind's
  std::map<std::string, Fault, std::less<>> faults;
  bool commit_timeout = false;  // waits see no commit and end at their deadline
  bool device_lost = false;     // every device call fails with "no device"
  // The node name ("npu1pe0-1") of the one device whose calls fail with
  // "no device", as device_lost does for all.
  std::optional<std::string> lost_node;
  bool bad_commit_count = false;  // a wait reports one commit more than its capacity
  bool interrupt_next_wait = false;
  std::uint64_t profile_start_cycle = 0;
  std::optional<std::uint32_t> operand_queue_depth;  // replaces the preset's
};

// Parses "key=value;key=value". Keys: kind (sim|tamrel), preset, version and
// type_text (\xHH stands for a byte, so a text that is no UTF-8 can be named;
// empty: the kind's), fail (function:code[:times], repeatable), timeout, lost,
// lost_node (a node name; empty: none), bad_commit_count, interrupt (0|1), cycle_start (decimal),
// operand_queue_depth (decimal; empty: the preset's).
std::optional<KnobValues> parse_knobs(std::string_view text, KnobValues base);

// The knobs every device call checks, read without the store's lock: a
// device's calls do not queue behind one another on a shared lock.
struct HotKnobs {
  bool tamrel = false;
  bool commit_timeout = false;
  bool device_lost = false;
  bool bad_commit_count = false;
  bool node_lost = false;  // lost_node is set: ask lost(node)
};

// One named count. Its slot never moves (a reset only zeroes it), so a call
// site may look it up once and keep it.
using Count = std::atomic<std::int64_t>;

// Named counters bumped without a lock: a name's slot is made once (under a
// lock) and never moves, so a call never waits for another thread that holds
// a lock and was preempted.
class Counters {
 public:
  Counters() = default;
  Counters(const Counters&) = delete;
  Counters& operator=(const Counters&) = delete;
  ~Counters();

  // The slot of `name`, made on first use.
  Count& slot(std::string_view name);
  void add(std::string_view name, std::int64_t delta) {
    slot(name).fetch_add(delta, std::memory_order_relaxed);
  }
  std::int64_t get(std::string_view name) const;
  void clear();  // every count back to 0

 private:
  struct Slot {
    std::string name;
    Count value{0};
  };
  static constexpr std::size_t kSlots = 256;  // far more names than the library counts
  std::atomic<Slot*> slots_[kSlots] = {};
  // Keeps two threads from making one name's slot twice.
  npu_utils::Mutex insert_mutex_;
};

class Knobs {
 public:
  static Knobs& get();

  KnobValues snapshot();
  HotKnobs hot() const;
  void reset();
  bool configure(std::string_view text);
  void set_fault(std::string_view function, std::int32_t code, std::int32_t times);
  // Counts the call and answers the injected failure code for it, if any.
  std::int32_t on_call(std::string_view function) { return on_call(call_slot(function), function); }
  // The same with the call's count looked up already (`call_slot`).
  std::int32_t on_call(Count& calls, std::string_view function);
  bool take_interrupt();
  // Whether calls on the device opened from `node` fail with "no device".
  bool lost(std::string_view node);

  void count(std::string_view name, std::int64_t delta = 1);
  std::uint64_t counter(std::string_view name);
  // The slots behind count() and on_call(), for call sites that keep them.
  Count& counter_slot(std::string_view name) { return counters_.slot(name); }
  Count& call_slot(std::string_view function) { return calls_.slot(function); }

  void inject_profile(std::uint32_t pe, const std::uint64_t* records, std::uint32_t n);
  std::vector<std::uint64_t> take_injected_profile(std::uint32_t pe);

 private:
  Knobs();
  // Mirrors values_ into the lock-free flags; called under the lock after
  // every change.
  void publish() REQUIRES(mutex_);

  std::atomic<std::uint32_t> hot_{0};  // HotKnobs as bits
  std::atomic<bool> faults_armed_{false};
  std::atomic<bool> interrupt_armed_{false};
  npu_utils::Mutex mutex_;
  KnobValues from_env_ GUARDED_BY(mutex_);
  KnobValues values_ GUARDED_BY(mutex_);
  Counters counters_;
  Counters calls_;  // read as "calls:NAME"
  std::map<std::uint32_t, std::vector<std::uint64_t>> injected_ GUARDED_BY(mutex_);
};

}  // namespace platform_sim::hal

// Adds DELTA to the counter NAME (a literal): the name is looked up on the
// first pass of this line only, not hashed and compared on every call.
#define OSKAVEL_SIM_COUNT(NAME, DELTA)                            \
  do {                                                            \
    static ::platform_sim::hal::Count& osk_sim_count_ =           \
        ::platform_sim::hal::Knobs::get().counter_slot(NAME);     \
    osk_sim_count_.fetch_add(DELTA, ::std::memory_order_relaxed); \
  } while (0)
