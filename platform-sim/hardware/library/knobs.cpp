// Knob parsing and the process-wide knob and counter store.
#include "platform-sim/hardware/library/knobs.h"

#include <charconv>
#include <cstdlib>
#include <utility>

namespace platform_sim::hal {
namespace {

// The hot knobs' bits: plain words, as each conditional that sets one yields
// 0 otherwise.
constexpr std::uint32_t kTamrel = 1;
// Each value is a bit of its own, so the flags combine in one word: the tamrel kind with a lost
// device is 1 | 4 = 5.
constexpr std::uint32_t kCommitTimeout = 2;
constexpr std::uint32_t kDeviceLost = 4;
constexpr std::uint32_t kBadCommitCount = 8;
constexpr std::uint32_t kNodeLost = 16;
// Tells counter() to look in the per-function call counts, with the prefix cut off, instead of the
// event counters.
constexpr std::string_view kCallsPrefix = "calls:";

// Accepts a decimal number that fills the whole text. Empty text, "12x", a leading "+" or space, a
// value too large for T, and a minus sign for an unsigned T all give nullopt.
template <typename T>
std::optional<T> number(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// "\xHH" becomes the byte HH; any other character stays. A broken escape
// is refused.
std::optional<std::string> unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash that does not begin "\x" is plain text, also at the end. Since parse_knobs
    // splits the items first, "\x3b" is how a semicolon gets into a value.
    if (s[i] != '\\' || i + 1 >= s.size() || s[i + 1] != 'x') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be there: "\x4" has three characters, and 0 + 4 > 3 refuses it.
    if (i + 4 > s.size()) return std::nullopt;
    unsigned byte = 0;
    auto [p, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 4, byte, 16);
    // The end pointer catches a half-valid pair such as "4g", where parsing stops after one digit.
    if (ec != std::errc() || p != s.data() + i + 4) return std::nullopt;
    out.push_back(static_cast<char>(byte));
    // Skips three characters and the loop's own step skips the fourth, so "a\x41b" becomes "aAb".
    i += 3;
  }
  return out;
}

// An empty value counts as true, so the bare key "lost" switches the knob on.
std::optional<bool> flag(std::string_view s) {
  if (s == "1" || s == "true" || s.empty()) return true;
  if (s == "0" || s == "false") return false;
  return std::nullopt;
}

}  // namespace

// Works on its own copy of the base values, so a refused text leaves the caller's untouched. Items
// apply from left to right and a later one wins: "lost;lost=0" ends with the knob off.
std::optional<KnobValues> parse_knobs(std::string_view text, KnobValues v) {
  while (!text.empty()) {
    auto end = text.find(';');
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Empty items are skipped, which allows a trailing or doubled semicolon.
    if (item.empty()) continue;
    // Splits at the first "=", so a value may contain more of them. An item without one has an
    // empty value, which for several keys means "back to the default".
    auto eq = item.find('=');
    std::string_view key = item.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    if (key == "kind") {
      if (value == "sim")
        v.tamrel = false;
      else if (value == "tamrel")
        v.tamrel = true;
      else
        return std::nullopt;
    } else if (key == "preset") {
      if (value.empty())
        v.preset.reset();
      else
        v.preset = std::string(value);
    } else if (key == "version") {
      if (value.empty()) {
        v.version.reset();
      } else {
        auto text = unescaped(value);
        if (!text) return std::nullopt;
        v.version = std::move(*text);
      }
    } else if (key == "type_text") {
      if (value.empty()) {
        v.type_text.reset();
      } else {
        auto text = unescaped(value);
        if (!text) return std::nullopt;
        v.type_text = std::move(*text);
      }
    } else if (key == "fail") {
      // "npu_read_pc:-5:2" gives the function, then code -5, then 2 calls. Without the last part
      // times stays -1 and every call fails.
      auto c1 = value.find(':');
      if (c1 == std::string_view::npos) return std::nullopt;
      std::string_view fn = value.substr(0, c1), rest = value.substr(c1 + 1);
      auto c2 = rest.find(':');
      auto code = number<std::int32_t>(rest.substr(0, c2));
      std::optional<std::int32_t> times = -1;
      if (c2 != std::string_view::npos) times = number<std::int32_t>(rest.substr(c2 + 1));
      if (!code || !times || fn.empty()) return std::nullopt;
      // 0 is on_call's answer for "no fault", so it cannot be injected and serves to remove the
      // entry.
      if (*code == 0)
        v.faults.erase(std::string(fn));
      else
        v.faults[std::string(fn)] = Fault{*code, *times};
    } else if (key == "timeout" || key == "lost" || key == "bad_commit_count" ||
               key == "interrupt") {
      // The four switches share one parse; the conditional below picks the member to assign, with
      // bad_commit_count as the remaining case.
      auto f = flag(value);
      if (!f) return std::nullopt;
      (key == "timeout"     ? v.commit_timeout
       : key == "lost"      ? v.device_lost
       : key == "interrupt" ? v.interrupt_next_wait
                            : v.bad_commit_count) = *f;
    } else if (key == "lost_node") {
      if (value.empty())
        v.lost_node.reset();
      else
        v.lost_node = std::string(value);
    } else if (key == "operand_queue_depth") {
      if (value.empty()) {
        v.operand_queue_depth.reset();
      } else {
        auto depth = number<std::uint32_t>(value);
        if (!depth) return std::nullopt;
        v.operand_queue_depth = *depth;
      }
    } else if (key == "cycle_start") {
      auto n = number<std::uint64_t>(value);
      if (!n) return std::nullopt;
      v.profile_start_cycle = *n;
    } else {
      // An unknown key refuses the whole text, so a misspelt knob shows up as an error instead of
      // being ignored.
      return std::nullopt;
    }
  }
  return v;
}

Counters::~Counters() {
  for (auto& s : slots_) delete s.load();
}

// Probes from the name's hash, one slot at a time and wrapping at kSlots, until it finds the name
// or an empty slot to claim. Slots are not emptied before destruction, so a name is met before the
// first gap in its probe path.
Count& Counters::slot(std::string_view name) {
  const std::size_t h = std::hash<std::string_view>{}(name);
  for (std::size_t i = 0; i < kSlots; ++i) {
    auto& slot = slots_[(h + i) % kSlots];
    Slot* s = slot.load(std::memory_order_acquire);
    if (s == nullptr) {
      npu_utils::MutexLock lock(insert_mutex_);
      // Looked at again under the lock, because another thread may have filled the slot since. If
      // that was for another name, the comparison below fails and the probe moves on.
      s = slot.load(std::memory_order_acquire);
      if (s == nullptr) {
        s = new Slot{std::string(name)};
        // The release store pairs with the acquire loads, so a thread that sees the pointer also
        // sees the finished name.
        slot.store(s, std::memory_order_release);
      }
    }
    if (s->name == name) return s->value;
  }
  // Every slot is taken (far more names than the library counts): the
  // count goes where nobody reads it.
  static Count dropped{0};
  return dropped;
}

// Follows the same probe path as slot() but creates nothing; an empty slot proves that the name
// was not counted.
std::int64_t Counters::get(std::string_view name) const {
  const std::size_t h = std::hash<std::string_view>{}(name);
  for (std::size_t i = 0; i < kSlots; ++i) {
    const Slot* s = slots_[(h + i) % kSlots].load(std::memory_order_acquire);
    if (s == nullptr) return 0;
    if (s->name == name) return s->value.load(std::memory_order_relaxed);
  }
  return 0;
}

// Zeroes the values and keeps the slots, since call sites hold references to them in statics.
void Counters::clear() {
  for (auto& slot : slots_)
    if (Slot* s = slot.load(std::memory_order_acquire)) s->value.store(0);
}

Knobs& Knobs::get() {
  static Knobs* knobs =
      new Knobs();  // lives as long as the process: library threads may outlive statics
  return *knobs;
}

// A text in the environment that does not parse is ignored as a whole, leaving the defaults.
// from_env_ stays as the state reset() returns to.
Knobs::Knobs() {
  if (const char* env = std::getenv("OSKAVEL_SIM_HAL")) {
    if (auto parsed = parse_knobs(env, KnobValues{})) from_env_ = *parsed;
  }
  values_ = from_env_;
  publish();
}

void Knobs::publish() {
  hot_.store((values_.tamrel ? kTamrel : 0) | (values_.commit_timeout ? kCommitTimeout : 0) |
                 (values_.device_lost ? kDeviceLost : 0) |
                 (values_.bad_commit_count ? kBadCommitCount : 0) |
                 (values_.lost_node ? kNodeLost : 0),
             std::memory_order_release);
  // Lets on_call return without the lock while no fault is set; a change to values_.faults without
  // a publish would go unnoticed there.
  faults_armed_.store(!values_.faults.empty(), std::memory_order_release);
  interrupt_armed_.store(values_.interrupt_next_wait, std::memory_order_release);
}

// Copies everything, strings and fault map included, so the caller gets one consistent state. The
// per-call checks use hot() instead.
KnobValues Knobs::snapshot() {
  npu_utils::MutexLock lock(mutex_);
  return values_;
}

HotKnobs Knobs::hot() const {
  std::uint32_t bits = hot_.load(std::memory_order_acquire);
  return {(bits & kTamrel) != 0, (bits & kCommitTimeout) != 0, (bits & kDeviceLost) != 0,
          (bits & kBadCommitCount) != 0, (bits & kNodeLost) != 0};
}

bool Knobs::lost(std::string_view node) {
  HotKnobs k = hot();
  if (k.device_lost) return true;
  if (!k.node_lost) return false;
  npu_utils::MutexLock lock(mutex_);
  // If the knob was cleared after the flag was read, the empty optional equals no name and the
  // answer is false.
  return values_.lost_node == node;
}

// Values, counts and injected records change under one lock. Devices that are open stay open, and
// their later events count from the new zero.
void Knobs::reset() {
  npu_utils::MutexLock lock(mutex_);
  values_ = from_env_;
  counters_.clear();
  calls_.clear();
  injected_.clear();
  publish();
}

bool Knobs::configure(std::string_view text) {
  npu_utils::MutexLock lock(mutex_);
  // Parsed with the lock held, so two concurrent calls cannot both start from the same old values
  // and lose one change.
  auto parsed = parse_knobs(text, values_);
  if (!parsed) return false;
  values_ = std::move(*parsed);
  publish();
  return true;
}

void Knobs::set_fault(std::string_view function, std::int32_t code, std::int32_t times) {
  npu_utils::MutexLock lock(mutex_);
  if (code == 0)
    values_.faults.erase(std::string(function));
  else
    values_.faults[std::string(function)] = Fault{code, times};
  publish();
}

std::int32_t Knobs::on_call(Count& calls, std::string_view function) {
  // Counted before the fault check, so failed calls show in "calls:NAME" too.
  calls.fetch_add(1, std::memory_order_relaxed);
  if (!faults_armed_.load(std::memory_order_acquire)) return 0;
  npu_utils::MutexLock lock(mutex_);
  auto it = values_.faults.find(function);
  if (it == values_.faults.end()) return 0;
  std::int32_t code = it->second.code;
  // With times 2, the first call leaves 1, the second reaches 0 and removes the fault, and the
  // third passes. The code was copied before, as the erase destroys the entry.
  if (it->second.times > 0 && --it->second.times == 0) {
    values_.faults.erase(it);
    publish();
  }
  counters_.add("faults_injected", 1);
  return code;
}

bool Knobs::take_interrupt() {
  if (!interrupt_armed_.load(std::memory_order_acquire)) return false;
  npu_utils::MutexLock lock(mutex_);
  // Read and cleared in one step under the lock, so of several waits that saw the flag armed one
  // gets true.
  bool armed = std::exchange(values_.interrupt_next_wait, false);
  publish();
  return armed;
}

void Knobs::count(std::string_view name, std::int64_t delta) {
  counters_.add(name, delta);
}

std::uint64_t Knobs::counter(std::string_view name) {
  std::int64_t n = name.starts_with(kCallsPrefix) ? calls_.get(name.substr(kCallsPrefix.size()))
                                                  : counters_.get(name);
  // A count can drop below zero: a reset while a device is open zeroes "devices_open", and closing
  // the device then subtracts 1. Such a count reads as 0.
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

void Knobs::inject_profile(std::uint32_t pe, const std::uint64_t* records, std::uint32_t n) {
  npu_utils::MutexLock lock(mutex_);
  // Creates the element's list on first use; later batches go behind those not yet taken.
  auto& q = injected_[pe];
  q.insert(q.end(), records, records + n);
}

std::vector<std::uint64_t> Knobs::take_injected_profile(std::uint32_t pe) {
  npu_utils::MutexLock lock(mutex_);
  auto it = injected_.find(pe);
  if (it == injected_.end()) return {};
  // Hands the records over and leaves an empty list, so each record is delivered once.
  return std::exchange(it->second, {});
}

}  // namespace platform_sim::hal
