// Stopwatches, the statistics record and their evaluation.
#include "oskavel-bench/src/stats/bench_stats.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/printed.h"

namespace oskavel_bench {

// Times a benchmark run and reduces the times to latency figures and a query rate. BenchStats
// holds one stopwatch for the inference phase, one for each recorded batch, and a sum of wasted
// time that is later taken off the phase. The phase has to be ended and every batch recorded
// before BenchReport::make, which checks both. The phase stopwatch and the wasted time have a
// mutex each; the batch records have none, so recording and reading them must not overlap.
std::size_t BatchKeyHash::operator()(const BatchKey& key) const noexcept {
  std::size_t h = key.size();
  for (std::uint64_t id : key)
    h ^= std::hash<std::uint64_t>()(id) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

Duration ElapsedTime::end() {
  return end_at(Clock::now());
}

// The variant's alternative is the state: an Instant while running, a Duration once ended. Ending
// overwrites the start, so a second end has nothing to measure from and is an invariant failure.
Duration ElapsedTime::end_at(Instant e) {
  const Instant* start = std::get_if<Instant>(&v_);
  if (start == nullptr) npu_utils::invariant_failed("ElapsedTime::end() is called twice");
  const Duration d = between(*start, e);
  v_ = d;
  return d;
}

std::uint64_t ElapsedTime::as_nanos() const {
  const Duration* d = std::get_if<Duration>(&v_);
  if (d == nullptr) npu_utils::invariant_failed("ElapsedTime::as_nanos() is called before end()");
  return d->secs * 1'000'000'000 + d->nanos;
}

std::optional<Duration> ElapsedTime::duration() const {
  if (const Duration* d = std::get_if<Duration>(&v_)) return *d;
  return std::nullopt;
}

// A running stopwatch prints its start as the distance from the clock's zero point.
std::string ElapsedTime::debug_form() const {
  if (const Duration* d = std::get_if<Duration>(&v_)) return fmt::format("End({})", d->text());
  const Instant start = std::get<Instant>(v_);
  return fmt::format("Start({})", between(Instant{}, start).text());
}

// Cut to whole microseconds, not rounded: 1 s and 1999 ns give 1000001.
std::uint64_t ElapsedTime::as_micros() const {
  const Duration* d = std::get_if<Duration>(&v_);
  if (d == nullptr) npu_utils::invariant_failed("ElapsedTime::as_micros() is called before end()");
  return d->secs * 1'000'000 + d->nanos / 1000;
}

// The phase stopwatch already runs from construction; start_inference_phase() replaces it. A
// missing batch size means 1, a missing query count is an invariant failure.
BenchStats::BenchStats(BenchWorkload workload, const ModelBenchConfig& config)
    : workload_(workload),
      batch_size_(config.batch_size.value_or(1)),
      total_query_num_(0),
      batched_query_num_(0),
      total_inference_time_(ElapsedTime::start()) {
  if (!config.query_count) npu_utils::invariant_failed("the benchmark needs a query count");
  total_query_num_ = *config.query_count;
  const std::uint64_t whole = npu_utils::checked_div(total_query_num_, batch_size_);
  // A partial last batch counts as one: 10 queries in batches of 4 make 2 + 1 = 3.
  batched_query_num_ = whole + (total_query_num_ % batch_size_ != 0 ? 1 : 0);
}

std::string BenchStats::debug_form() const {
  std::string total;
  {
    // The lock ends with this block, so it is not held when wasted_time() takes the other mutex
    // below.
    npu_utils::MutexLock lock(phase_mutex_);
    total = total_inference_time_.debug_form();
  }
  // Sorted by key because the map's own order is unspecified. Pointers spare copying the keys and
  // stay valid as long as the map is not changed.
  std::vector<const std::pair<const BatchKey, ElapsedTime>*> keyed;
  keyed.reserve(elapsed_times_.size());
  for (const auto& entry : elapsed_times_) keyed.push_back(&entry);
  std::ranges::sort(keyed, [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string batches;
  for (const auto* entry : keyed) {
    if (!batches.empty()) batches += ", ";
    batches += fmt::format("[{}]: {}", fmt::join(entry->first, ", "), entry->second.debug_form());
  }
  for (const ElapsedTime& elapsed : ordered_times_) {
    if (!batches.empty()) batches += ", ";
    batches += elapsed.debug_form();
  }
  return fmt::format(
      "BenchStats {{ workload: {}, batch_size: {}, total_query_num: {}, batched_query_num: {}, "
      "total_inference_time: {}, elapsed_times: {{{}}}, wasted_time: {} }}",
      workload_name(workload_), batch_size_, total_query_num_, batched_query_num_, total, batches,
      wasted_time().text());
}

// Restarting discards the earlier measurement, ended or not.
void BenchStats::start_inference_phase() {
  npu_utils::MutexLock lock(phase_mutex_);
  total_inference_time_ = ElapsedTime::start();
}

void BenchStats::end_inference_phase() {
  npu_utils::MutexLock lock(phase_mutex_);
  total_inference_time_.end();
}

Duration BenchStats::total_inference_time() const {
  npu_utils::MutexLock lock(phase_mutex_);
  const auto d = total_inference_time_.duration();
  if (!d)
    npu_utils::invariant_failed("total_inference_time() is called before end_inference_phase()");
  return *d;
}

// Adds up, since the submitting side and the receiving side of a throughput run each report their
// own share.
void BenchStats::add_wasted_time(Duration d) {
  npu_utils::MutexLock lock(wasted_mutex_);
  wasted_time_ = wasted_time_ + d;
}

Duration BenchStats::wasted_time() const {
  npu_utils::MutexLock lock(wasted_mutex_);
  return wasted_time_;
}

namespace {

// Pairs each start with its end by key; the keys copied from `starts`, or
// moved when it is an rvalue.
template <typename Starts>
void pair_elapsed_times(std::unordered_map<BatchKey, ElapsedTime, BatchKeyHash>& elapsed,
                        Starts&& starts, const std::vector<std::pair<BatchKey, Instant>>& ends) {
  if (starts.size() != ends.size())
    npu_utils::equality_failed(fmt::format("{}", starts.size()), fmt::format("{}", ends.size()));
  elapsed.reserve(elapsed.size() + starts.size());
  // A key already present gets a fresh stopwatch, so the later start wins. A key given twice in
  // one call then fails when its second end arrives.
  for (auto& [key, at] : starts) {
    // The copying overload makes Starts a const reference, the other a plain vector, so keys are
    // moved only out of a vector the caller has given up.
    if constexpr (std::is_const_v<std::remove_reference_t<Starts>>) {
      elapsed.insert_or_assign(key, ElapsedTime::started_at(at));
    } else {
      elapsed.insert_or_assign(std::move(key), ElapsedTime::started_at(at));
    }
  }
  // Ends may come in any order, as each finds its start by key.
  for (const auto& [key, at] : ends) {
    auto it = elapsed.find(key);
    if (it == elapsed.end()) npu_utils::invariant_failed("elapsed time must exist");
    it->second.end_at(at);
  }
}

}  // namespace

void BenchStats::record_elapsed_times(const std::vector<std::pair<BatchKey, Instant>>& starts,
                                      const std::vector<std::pair<BatchKey, Instant>>& ends) {
  pair_elapsed_times(elapsed_times_, starts, ends);
}

void BenchStats::record_elapsed_times(std::vector<std::pair<BatchKey, Instant>>&& starts,
                                      const std::vector<std::pair<BatchKey, Instant>>& ends) {
  pair_elapsed_times(elapsed_times_, std::move(starts), ends);
}

// Start i belongs to end i, with no key to check it by, so the caller must append to both vectors
// in step, as ThroughputRun::take does. Repeated calls add to the earlier records.
void BenchStats::record_elapsed_times(const std::vector<Instant>& starts,
                                      const std::vector<Instant>& ends) {
  if (starts.size() != ends.size())
    npu_utils::equality_failed(fmt::format("{}", starts.size()), fmt::format("{}", ends.size()));
  ordered_times_.reserve(ordered_times_.size() + starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    ordered_times_.push_back(ElapsedTime::started_at(starts[i]));
    ordered_times_.back().end_at(ends[i]);
  }
}

std::vector<std::uint64_t> BenchStats::latencies_ns() const {
  std::vector<std::uint64_t> out;
  out.reserve(batch_count());
  for (const auto& [key, elapsed] : elapsed_times_) out.push_back(elapsed.as_nanos());
  for (const ElapsedTime& elapsed : ordered_times_) out.push_back(elapsed.as_nanos());
  return out;
}

// Each latency is cut to microseconds before any averaging. Keyed batches come in map order, so
// the positions say nothing about when a batch ran.
std::vector<std::uint64_t> BenchStats::latencies_us() const {
  std::vector<std::uint64_t> out;
  out.reserve(batch_count());
  for (const auto& [key, elapsed] : elapsed_times_) out.push_back(elapsed.as_micros());
  for (const ElapsedTime& elapsed : ordered_times_) out.push_back(elapsed.as_micros());
  return out;
}

// Takes the vector by value because selection reorders it. With no latencies the four percentile
// entries are still made, each 0, so that percentile() finds its labels.
LatencyStats LatencyStats::from_latencies(std::vector<std::uint64_t> latencies) {
  const std::size_t n = latencies.size();
  LatencyStats s;
  // Each percentile is selected, not sorted for: the ranks ascend, so each
  // selection partitions only what lies above the last one's.
  std::size_t placed = 0;  // the values of the ranks below are below the rest
  for (const auto& [key, p] : {std::pair{"50", 50.0}, {"95", 95.0}, {"99", 99.0}, {"99.9", 99.9}}) {
    std::uint64_t value = 0;
    if (n > 0) {
      // The index is ceil(p / 100 * n) itself, rounded as the double product is.
      const double x = std::ceil((p / 100.0) * static_cast<double>(n));
      std::uint64_t index = 0;
      // A double of 2^64 or more does not fit the integer, and converting it would be undefined.
      if (x >= 18446744073709551616.0) {
        index = UINT64_MAX;
      } else if (x > 0) {
        index = static_cast<std::uint64_t>(x);
      }
      // Past the end is the largest.
      const auto rank = static_cast<std::size_t>(std::min<std::uint64_t>(index, n - 1));
      const auto at = latencies.begin() + static_cast<std::ptrdiff_t>(rank);
      // With 10 values the ranks are 5, 9, 9 and 9. The first selection leaves placed = 6, the
      // second searches from there and leaves 10, and the last two find their value already in
      // position.
      if (rank >= placed) {
        std::nth_element(latencies.begin() + static_cast<std::ptrdiff_t>(placed), at,
                         latencies.end());
        placed = rank + 1;
      }
      value = *at;
    }
    s.percentiles.emplace_back(key, value);
  }
  if (n > 0) {
    const auto [least, most] = std::minmax_element(latencies.begin(), latencies.end());
    s.min = *least;
    s.max = *most;
    // A sum of 64-bit values can exceed 64 bits. The division rounds down: 1 and 2 have mean 1.
    __extension__ unsigned __int128 sum = 0;
    for (std::uint64_t l : latencies) sum += l;
    s.mean = static_cast<std::uint64_t>(sum / n);
  }
  return s;
}

// The label is compared as text, so "50" is found and "50.0" is an invariant failure.
std::uint64_t LatencyStats::percentile(std::string_view key) const {
  for (const auto& [k, v] : percentiles)
    if (k == key) return v;
  npu_utils::invariant_failed("no entry found for key");
}

// Subtracts before cutting to milliseconds: a 2.5 s phase with 0.3 s wasted gives 2200. Wasted
// time added after this call is not in the result.
std::uint64_t run_millis(const BenchStats& stats) {
  const Duration run = stats.total_inference_time() - stats.wasted_time();
  return run.secs * 1000 + run.nanos / 1'000'000;
}

BenchReport BenchReport::make(std::shared_ptr<BenchStats> stats) {
  const std::uint64_t millis = oskavel_bench::run_millis(*stats);
  if (stats->batched_query_num() != stats->batch_count())
    npu_utils::equality_failed(fmt::format("{}", stats->batched_query_num()),
                               fmt::format("{}", stats->batch_count()));
  LatencyStats latency = LatencyStats::from_latencies(stats->latencies_us());
  // 1000 queries in 250 ms give 1000 / 0.25 = 4000 per second.
  const double qps =
      static_cast<double>(stats->total_query_num()) / (static_cast<double>(millis) / 1000.0);
  return BenchReport{std::move(latency), qps, millis, std::move(stats)};
}

}  // namespace oskavel_bench
