// Stopwatches, percentiles and the report's figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "npu-utils/tests/stop_text.h"
#include "oskavel-bench/src/stats/bench_stats.h"

namespace oskavel_bench {
namespace {

using namespace std::chrono_literals;
using npu_utils::testing::stop_text;

// The values n down to 1, as one_to(3) = {3, 2, 1}: descending, so that figures taken without
// ordering the list first come out wrong.
std::vector<std::uint64_t> one_to(std::uint64_t n) {
  std::vector<std::uint64_t> v(n);
  std::iota(v.begin(), v.end(), std::uint64_t{1});
  std::reverse(v.begin(), v.end());
  return v;
}

TEST(LatencyPercentiles, IndexIsTheCeilingItself) {
  const struct {
    std::vector<std::uint64_t> latencies;
    // A percentile is the sorted value at the zero-based index ceil(p * n), held to n - 1. For
    // 1..10, 50% gives index 5 and so 6, and 95% gives 10, cut back to 9 and so 10. Means are cut
    // to whole numbers: 5.5 becomes 5. For 10000 values the 99.9 figure is 9992, index 9991, where
    // exact arithmetic would give index 9990; a change to integer ranks would alter it.
    std::uint64_t min, max, mean, p50, p95, p99, p999;
  } cases[] = {
      {{812}, 812, 812, 812, 812, 812, 812, 812},
      {{1, 2, 2}, 1, 2, 1, 2, 2, 2, 2},
      {one_to(10), 1, 10, 5, 6, 10, 10, 10},
      {one_to(1000), 1, 1000, 500, 501, 951, 991, 1000},
      {one_to(10000), 1, 10000, 5000, 5001, 9501, 9901, 9992},
      {{}, 0, 0, 0, 0, 0, 0, 0},
      // Repeated values, and ranks that coincide.
      {{3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, 1, 3, 2, 2, 3, 3, 3},
      {{7, 7, 7, 7}, 7, 7, 7, 7, 7, 7, 7},
  };
  // In any order the same figures: each list as given and shuffled.
  std::mt19937 rng(55);
  for (const auto& c : cases) {
    std::vector<std::uint64_t> latencies = c.latencies;
    // Pass 0 uses the list as given; the shuffle at the end of the body prepares the next three.
    // The seed is fixed, so a failing order comes back with the same library.
    for (int order = 0; order < 4; ++order) {
      SCOPED_TRACE(::testing::Message() << latencies.size() << " values, order " << order);
      const auto s = LatencyStats::from_latencies(latencies);
      EXPECT_EQ(s.min, c.min);
      EXPECT_EQ(s.max, c.max);
      EXPECT_EQ(s.mean, c.mean);
      EXPECT_EQ(s.percentile("50"), c.p50);
      EXPECT_EQ(s.percentile("95"), c.p95);
      EXPECT_EQ(s.percentile("99"), c.p99);
      EXPECT_EQ(s.percentile("99.9"), c.p999);
      // Asserted, not expected, because the next line indexes the fourth entry.
      ASSERT_EQ(s.percentiles.size(), 4u);
      EXPECT_EQ(s.percentiles[3].first, "99.9");
      std::shuffle(latencies.begin(), latencies.end(), rng);
    }
  }
}

TEST(ElapsedTimes, StopwatchMisuseStops) {
  ElapsedTime t = ElapsedTime::started_at(Instant{} + 5s);
  EXPECT_EQ(stop_text([&] { (void)t.as_micros(); }),
            "ElapsedTime::as_micros() is called before end()");
  // An end before the start saturates at zero.
  EXPECT_EQ(t.end_at(Instant{} + 4s), Duration{});
  // The saturated end counts as a real one: the value can now be read, and a second end is misuse.
  EXPECT_EQ(t.as_micros(), 0u);
  EXPECT_EQ(stop_text([&] { (void)t.end(); }), "ElapsedTime::end() is called twice");
}

ModelBenchConfig counted(std::uint64_t queries, std::optional<std::uint64_t> batch) {
  ModelBenchConfig c;
  c.query_count = queries;
  c.batch_size = batch;
  return c;
}

TEST(BenchStatsRecord, BatchesRoundUpAndPairUp) {
  // 7 queries in threes make two full batches and one of a single query. Without a batch size each
  // query is its own batch, and no queries make no batches.
  EXPECT_EQ(BenchStats(BenchWorkload::Latency, counted(7, 3)).batched_query_num(), 3u);
  EXPECT_EQ(BenchStats(BenchWorkload::Latency, counted(7, std::nullopt)).batched_query_num(), 7u);
  EXPECT_EQ(BenchStats(BenchWorkload::Latency, counted(0, 2)).batched_query_num(), 0u);

  auto stats = std::make_shared<BenchStats>(BenchWorkload::Latency, counted(4, 2));
  EXPECT_EQ(stop_text([&] { (void)stats->total_inference_time(); }),
            "total_inference_time() is called before end_inference_phase()");
  stats->start_inference_phase();
  stats->end_inference_phase();
  const Instant t0 = Instant{} + 10s;
  std::vector<std::pair<BatchKey, Instant>> starts = {{{0, 1}, t0}, {{2, 3}, t0}};
  std::vector<std::pair<BatchKey, Instant>> ends = {{{2, 3}, t0 + 250us}, {{0, 1}, t0 + 1ms}};
  // The lengths are compared before any key is looked up, so a short list is reported by its two
  // counts.
  EXPECT_EQ(stop_text([&] { stats->record_elapsed_times(starts, {}); }),
            "assertion failed: `(left == right)`\n  left: `2`,\n right: `0`");
  // As long as the starts, so the length check passes and the unknown key {9} is what stops the
  // call.
  std::vector<std::pair<BatchKey, Instant>> stray = {{{9}, t0}, {{0, 1}, t0}};
  EXPECT_EQ(stop_text([&] { stats->record_elapsed_times(starts, stray); }),
            "elapsed time must exist");
  // A new record, so that nothing the two stopped calls may have left behind enters the figures.
  auto fresh = std::make_shared<BenchStats>(BenchWorkload::Latency, counted(4, 2));
  fresh->start_inference_phase();
  fresh->end_inference_phase();
  fresh->record_elapsed_times(starts, ends);
  // Sorted because the order in which latencies come back is not what this test fixes.
  auto l = fresh->latencies_us();
  std::sort(l.begin(), l.end());
  EXPECT_EQ(l, (std::vector<std::uint64_t>{250, 1000}));
  const BenchReport report = BenchReport::make(fresh);
  EXPECT_EQ(report.latency.max, 1000u);
  // A phase under a millisecond: zero milliseconds, an infinite rate.
  EXPECT_EQ(report.run_millis, 0u);
  // The rate divides 4 queries by zero milliseconds in floating point, which gives infinity and
  // does not stop the run.
  EXPECT_TRUE(std::isinf(report.qps));
}

// The runs hand their start records over (their keys moved into the
// record): many batches whose ends come back in another order still pair by
// key, and an end without a start still stops.
TEST(BenchStatsRecord, HandedOverStartsPairByKey) {
  constexpr std::uint64_t kBatches = 3000;
  const Instant t0 = Instant{} + 10s;
  std::vector<std::pair<BatchKey, Instant>> starts, ends;
  for (std::uint64_t b = 0; b < kBatches; ++b)
    starts.push_back({{3 * b, 3 * b + 1, 3 * b + 2}, t0 + std::chrono::microseconds(b)});
  // Batch b ends (b % 7 + 1) * 100 us after its start, the last batch first.
  for (std::uint64_t b = kBatches; b-- > 0;)
    ends.push_back(
        {{3 * b, 3 * b + 1, 3 * b + 2}, t0 + std::chrono::microseconds(b + (b % 7 + 1) * 100)});
  std::vector<std::uint64_t> expected;
  // Worked out from the batch number, not from the starts, whose contents are given away by the
  // move further down.
  for (std::uint64_t b = 0; b < kBatches; ++b) expected.push_back((b % 7 + 1) * 100);
  std::sort(expected.begin(), expected.end());

  auto stats = std::make_shared<BenchStats>(BenchWorkload::Latency, counted(3 * kBatches, 3));
  stats->start_inference_phase();
  stats->end_inference_phase();
  stats->record_elapsed_times(std::move(starts), ends);
  auto l = stats->latencies_us();
  std::sort(l.begin(), l.end());
  EXPECT_EQ(l, expected);
  // The latencies 100 to 400 occur 429 times each and 500 to 700 428 times each. Index 1500 of the
  // sorted 3000 falls in 1287..1715, the range of the 400s.
  EXPECT_EQ(BenchReport::make(stats).latency.percentile("50"), 400u);

  auto stray = std::make_shared<BenchStats>(BenchWorkload::Latency, counted(4, 2));
  std::vector<std::pair<BatchKey, Instant>> two = {{{0, 1}, t0}, {{2, 3}, t0}};
  // Equal in length to the starts, so again the missing key and not the count is what stops.
  const std::vector<std::pair<BatchKey, Instant>> other = {{{0, 1}, t0}, {{9}, t0}};
  EXPECT_EQ(stop_text([&] { stray->record_elapsed_times(std::move(two), other); }),
            "elapsed time must exist");
}

// The latency run's ends come in the order of its starts: end i belongs to
// start i, to the nanosecond, and lists of two lengths stop.
TEST(BenchStatsRecord, EndsInTheOrderOfTheStartsPairByPosition) {
  constexpr std::uint64_t kBatches = 1000;
  const Instant t0 = Instant{} + 10s;
  std::vector<Instant> starts, ends;
  std::vector<std::uint64_t> expected_ns;
  for (std::uint64_t b = 0; b < kBatches; ++b) {
    // Batch b starts b ms in and takes 20 us plus b % 13 * 250 ns.
    const Instant start = t0 + std::chrono::milliseconds(b);
    starts.push_back(start);
    // The extra time runs from 0 to 12 * 250 = 3000 ns. Batch 1 takes 20250 ns, which is 20 in
    // microseconds, so only the nanosecond list can show that the fraction was kept.
    const std::uint64_t ns = 20'000 + b % 13 * 250;
    ends.push_back(start + std::chrono::nanoseconds(ns));
    expected_ns.push_back(ns);
  }
  // 2000 queries in twos make the 1000 batches recorded below; BenchReport::make stops when the
  // two numbers differ.
  auto stats = std::make_shared<BenchStats>(BenchWorkload::Latency, counted(2 * kBatches, 2));
  stats->start_inference_phase();
  stats->end_inference_phase();
  stats->record_elapsed_times(starts, ends);
  auto ns = stats->latencies_ns();
  auto us = stats->latencies_us();
  std::sort(ns.begin(), ns.end());
  std::sort(us.begin(), us.end());
  std::sort(expected_ns.begin(), expected_ns.end());
  EXPECT_EQ(ns, expected_ns);
  ASSERT_EQ(us.size(), kBatches);
  EXPECT_EQ(us.front(), 20u);
  EXPECT_EQ(us.back(), 23u);  // 20 us + 3000 ns, cut to whole microseconds
  EXPECT_EQ(stats->batch_count(), kBatches);
  EXPECT_EQ(BenchReport::make(stats).latency.min, 20u);

  auto uneven = std::make_shared<BenchStats>(BenchWorkload::Latency, counted(4, 2));
  // Plain instants carry no key to pair by, so equal length is the one check that position allows.
  // Recording does not need the inference phase to have run.
  EXPECT_EQ(stop_text([&] { uneven->record_elapsed_times({t0, t0}, {t0}); }),
            "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`");
}

TEST(BenchStatsRecord, MissingBatchesStopTheReport) {
  auto stats = std::make_shared<BenchStats>(BenchWorkload::Latency, counted(4, 2));
  // The phase is run and ended so that the missing batches, 2 expected and 0 recorded, are what
  // stops the report, not an unfinished phase.
  stats->start_inference_phase();
  stats->end_inference_phase();
  EXPECT_EQ(stop_text([&] { (void)BenchReport::make(stats); }),
            "assertion failed: `(left == right)`\n  left: `2`,\n right: `0`");
}

TEST(BenchStatsRecord, WastedTimeIsSubtracted) {
  auto stats = std::make_shared<BenchStats>(BenchWorkload::Throughput, counted(0, 1));
  stats->start_inference_phase();
  std::this_thread::sleep_for(30ms);
  stats->end_inference_phase();
  // Wasted time adds up over the calls. The first takes away the whole phase of at least 30 ms,
  // the second a further second, so the difference would be negative; the run time must stay at
  // zero and not wrap around.
  stats->add_wasted_time(stats->total_inference_time());
  stats->add_wasted_time(Duration::from_secs(1));
  EXPECT_EQ(run_millis(*stats), 0u);
}

// The debug forms: the stopwatch's state and payload, the record's fields in
// declaration order with its batches sorted by key.
TEST(BenchStatsRecord, DebugFormsListStatesAndFieldsInOrder) {
  ElapsedTime t = ElapsedTime::started_at(Instant{} + 5s);
  // An instant prints as its distance from Instant{}, hence 5s for the start; once ended, the
  // stopwatch prints the elapsed time instead.
  EXPECT_EQ(t.debug_form(), "Start(5s)");
  t.end_at(Instant{} + 5s + 1500us);
  EXPECT_EQ(t.debug_form(), "End(1.5ms)");

  const Instant t0 = Instant{} + 1s;
  BenchStats keyed(BenchWorkload::Throughput, counted(3, 2));
  // Batch {2} is started first but has to be listed after {0, 1}, which shows that the form sorts
  // by key.
  keyed.record_elapsed_times({{{2}, t0}, {{0, 1}, t0}}, {{{0, 1}, t0 + 3us}, {{2}, t0 + 4us}});
  keyed.add_wasted_time(Duration::from_secs(2));
  const std::string form = keyed.debug_form();
  // The head breaks off inside the phase's stopwatch, whose start is not a fixed value in this
  // test; the text after it is compared from the end of the form.
  const std::string head =
      "BenchStats { workload: Throughput, batch_size: 2, total_query_num: 3, batched_query_num: 2, "
      "total_inference_time: Start(";
  EXPECT_EQ(form.substr(0, head.size()), head);
  const std::string tail = "), elapsed_times: {[0, 1]: End(3µs), [2]: End(4µs)}, wasted_time: 2s }";
  // Without this, a form shorter than the tail would make the unsigned subtraction below wrap and
  // substr throw.
  ASSERT_GE(form.size(), tail.size());
  EXPECT_EQ(form.substr(form.size() - tail.size()), tail);

  BenchStats ordered(BenchWorkload::Latency, counted(2, std::nullopt));
  ordered.start_inference_phase();
  ordered.end_inference_phase();
  // Batches recorded by position have no keys to print and keep their order: 7µs stays ahead of
  // 0ns, so nothing is sorted by latency either.
  ordered.record_elapsed_times({t0, t0}, {t0 + 7us, t0});
  EXPECT_NE(ordered.debug_form().find("elapsed_times: {End(7µs), End(0ns)}, wasted_time: 0ns }"),
            std::string::npos);
}

}  // namespace
}  // namespace oskavel_bench
