// Counting works, pacing them, and the status text.
#include "oskavel-bench/src/loadgen/status.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/overloaded.h"
#include "npu-utils/src/printed.h"

namespace oskavel_bench {

// Tracks the works in flight, counts and times a run, and decides the generator's next step.
// OutstandingIds keeps one bit per id in a sliding window of 64-bit words held in a ring, and puts
// ids beyond the window's reach in others_. LoadgenStatus moves its counters only after that set
// accepts the change, and Pacer reads them without changing them.
void OutstandingIds::grow(std::size_t words) {
  // The size is a power of two so that erase can wrap head_ with a mask: 9 words get a ring of 16,
  // and fewer than 8 get 8.
  std::vector<std::uint64_t> ring(std::bit_ceil(std::max<std::size_t>(words, 8)), 0);
  for (std::size_t i = 0; i < words_; ++i) ring[i] = word(i);
  ring_.swap(ring);
  head_ = 0;
}

std::uint64_t* OutstandingIds::word_of(std::uint64_t id) {
  const std::uint64_t w = id / 64;
  if (words_ == 0) {
    if (ring_.empty()) grow(1);
    first_word_ = w;
    words_ = 1;
    word(0) = 0;
    return &word(0);
  }
  if (w < first_word_) return nullptr;
  const std::uint64_t at = w - first_word_;
  if (at < words_) return &word(at);
  // Here at is no less than words_, so the subtraction cannot wrap. A jump too far ahead returns
  // null and the id goes to others_, which bounds how far one id can stretch the window.
  if (at - words_ >= kMostNewWords) return nullptr;
  if (at >= ring_.size()) grow(at + 1);
  for (std::size_t i = words_; i <= at; ++i) word(i) = 0;
  words_ = at + 1;
  return &word(at);
}

bool OutstandingIds::insert(std::uint64_t id) {
  std::uint64_t* bits = word_of(id);
  if (bits == nullptr) {
    if (!others_.insert(id).second) return false;
  } else {
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    if ((*bits & bit) != 0) return false;
    *bits |= bit;
  }
  ++count_;
  return true;
}

bool OutstandingIds::erase(std::uint64_t id) {
  const std::uint64_t w = id / 64;
  if (words_ == 0 || w < first_word_ || w - first_word_ >= words_) {
    if (others_.erase(id) == 0) return false;
  } else {
    std::uint64_t& bits = word(w - first_word_);
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    if ((bits & bit) == 0) return false;
    bits &= ~bit;
    // The window's start follows the oldest id in flight.
    while (words_ != 0 && word(0) == 0) {
      // first_word_ moves with head_ so that word(0) keeps matching its ids. With ids 0 to 70 in
      // flight, finishing 0 to 63 moves the start to word 1, while an unfinished id 0 would hold
      // it at word 0.
      head_ = (head_ + 1) & (ring_.size() - 1);
      ++first_word_;
      --words_;
    }
  }
  --count_;
  return true;
}

void LoadgenStatus::submit(std::uint64_t id) {
  if (!work_queue.insert(id))
    npu_utils::invariant_failed("assertion failed: self.work_queue.insert(id)");
  ++submitted;
}

void LoadgenStatus::complete(std::uint64_t id, bool success) {
  // An id that is not in flight stops here before completed changes; the drain in run ends when
  // submitted equals completed, so it depends on exact counts.
  if (work_queue.erase(id) == 0)
    npu_utils::invariant_failed("assertion failed: self.work_queue.remove(&id)");
  ++completed;
  if (!success) ++failed;
}

Duration LoadgenStatus::elapsed(Instant now) const {
  if (!begin) npu_utils::invariant_failed("called `Option::unwrap()` on a `None` value");
  return between(*begin, now);
}

void LoadgenStatus::end_active_period(Instant now) {
  if (!active_since) return;
  active_duration = active_duration + between(*active_since, now);
  active_since.reset();
}

std::string LoadgenStatus::text() const {
  if (!begin) return "Loadgen did not begin yet";
  if (!end) return "Loadgen did not end yet";
  const Duration d = between(*begin, *end);
  const double secs = d.as_secs_f64();
  const bool normal = submitted == completed && !active_since;
  return fmt::format(
      "\n  - experiment duration: {}\n  - submitted works: {}\n  - completed works: {}"
      "\n  - failed works: {}\n  - qps: {}\n  - active duration: {}\n  - active ratio: {}"
      "\n  - normal end: {}",
      d.text(), submitted, completed, failed,
      npu_utils::display_f64(static_cast<double>(completed) / secs), active_duration.text(),
      npu_utils::display_f64(active_duration.as_secs_f64() / secs), normal);
}

namespace {

// The decision of a rate or ratio pacer, `ahead` seconds ahead of its target.
PacingDecision by_lead(const LoadgenStatus& status, double ahead) {
  // A target of zero gives infinity or NaN. Taking that as no lead makes the pacer proceed and
  // keeps infinity out of the sleep.
  if (!std::isfinite(ahead)) ahead = 0;
  if (status.submitted == status.completed) {
    if (ahead > 0) return PacingDecision::sleep_for(Duration::from_secs_f64(ahead));
    return PacingDecision::proceed();
  }
  return ahead > 0 ? PacingDecision::wait_completion() : PacingDecision::proceed();
}

// A paced workload lets each active period run free for its grace period.
bool in_grace(const LoadgenStatus& status, Duration grace, Instant now) {
  // No open period counts as grace, so the first step after a sleep is a submission, which opens
  // the next period.
  return !status.active_since || between(*status.active_since, now) < grace;
}

}  // namespace

PacingDecision Pacer::next_action(const LoadgenStatus& status, Instant now) const {
  return std::visit(
      npu_utils::Overloaded{
          [](const NoLimit&) { return PacingDecision::proceed(); },
          [&](const FixedSleep& c) {
            if (in_grace(status, c.grace_period, now)) return PacingDecision::proceed();
            if (status.submitted == status.completed) return PacingDecision::sleep_for(c.sleep);
            return PacingDecision::wait_completion();
          },
          [&](const TargetQps& c) {
            if (in_grace(status, c.grace_period, now)) return PacingDecision::proceed();
            const double t = status.elapsed(now).as_secs_f64();
            // At 100 qps, 50 completed works are due at 0.5 s; at 0.3 s the lead is 0.2 s, slept
            // only once nothing is in flight.
            return by_lead(status, static_cast<double>(status.completed) / c.qps - t);
          },
          [&](const TargetRatio& c) {
            if (in_grace(status, c.grace_period, now)) return PacingDecision::proceed();
            const double t = status.elapsed(now).as_secs_f64();
            // active_since has a value here, because in_grace returns true without one. With 1 s
            // active and a ratio of 0.5, 2 s should have elapsed; at 1.5 s the lead is 0.5 s.
            const double active =
                (status.active_duration + between(*status.active_since, now)).as_secs_f64();
            return by_lead(status, active / c.ratio - t);
          },
      },
      config_);
}

}  // namespace oskavel_bench
