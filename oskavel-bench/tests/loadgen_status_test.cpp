// The pacers on a fake clock, the status counters and the status text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <set>

#include "npu-utils/tests/stop_text.h"
#include "oskavel-bench/src/loadgen/status.h"

namespace oskavel_bench {
namespace {

using namespace std::chrono_literals;
using D = PacingDecision;

// A status at `t` seconds after its begin, with `completed` of `submitted`
// works done, active for `active` seconds before the open period that began
// `open` seconds ago (none when negative).
struct Fake {
  Instant begin = Instant{} + 1000s;
  LoadgenStatus status;
  Instant now;
  Fake(double t, std::uint64_t submitted, std::uint64_t completed, double active = 0,
       double open = -1) {
    status.begin = begin;
    now = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
    for (std::uint64_t i = 0; i < submitted; ++i) status.submit(i);
    for (std::uint64_t i = 0; i < completed; ++i) status.complete(i, true);
    status.active_duration = Duration::from_secs_f64(active);
    if (open >= 0)
      status.active_since =
          now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(open));
  }
};

TEST(Pacers, DecisionsOnAFakeClock) {
  const double nan = std::nan("");
  const struct {
    const char* what;
    WorkloadConfig config;
    Fake status;
    D expected;
  } cases[] = {
      {"no limit", NoLimit{}, Fake(2, 4, 0, 0, 1), D::proceed()},
      {"idle: proceed", FixedSleep{{0, 10'000'000}, {}}, Fake(2, 4, 0), D::proceed()},
      {"fixed sleep, outstanding", FixedSleep{{0, 10'000'000}, {}}, Fake(2, 4, 3, 0, 0.1),
       D::wait_completion()},
      {"fixed sleep, all done", FixedSleep{{0, 10'000'000}, {}}, Fake(2, 4, 4, 0, 0.1),
       D::sleep_for({0, 10'000'000})},
      {"fixed sleep in grace", FixedSleep{{0, 10'000'000}, Duration::from_secs(1)},
       Fake(2, 4, 3, 0, 0.5), D::proceed()},
      {"fixed sleep past grace", FixedSleep{{0, 10'000'000}, Duration::from_secs(1)},
       Fake(2, 4, 3, 0, 1.5), D::wait_completion()},
      {"qps behind", TargetQps{100, {}}, Fake(2, 150, 150, 0, 0.1), D::proceed()},
      {"qps ahead, idle", TargetQps{100, {}}, Fake(2, 250, 250, 0, 0.1),
       D::sleep_for({0, 500'000'000})},
      {"qps ahead, outstanding", TargetQps{100, {}}, Fake(2, 254, 250, 0, 0.1),
       D::wait_completion()},
      {"qps zero", TargetQps{0, {}}, Fake(2, 254, 250, 0, 0.1), D::proceed()},
      {"qps negative", TargetQps{-1, {}}, Fake(2, 250, 250, 0, 0.1), D::proceed()},
      {"qps nan", TargetQps{nan, {}}, Fake(2, 254, 250, 0, 0.1), D::proceed()},
      {"ratio ahead, idle", TargetRatio{0.5, {}}, Fake(2, 4, 4, 1, 0.5), D::sleep_for({1, 0})},
      {"ratio ahead, outstanding", TargetRatio{0.5, {}}, Fake(2, 4, 3, 1, 0.5),
       D::wait_completion()},
      {"ratio zero", TargetRatio{0, {}}, Fake(2, 4, 4, 1, 0.5), D::proceed()},
      {"ratio nan", TargetRatio{nan, {}}, Fake(2, 4, 4, 1, 0.5), D::proceed()},
  };
  for (const auto& c : cases) {
    const D got = Pacer(c.config).next_action(c.status.status, c.status.now);
    EXPECT_EQ(got.kind, c.expected.kind) << c.what;
    if (c.expected.kind == D::Kind::Sleep) {
      // The double arithmetic may land a nanosecond off the exact lead.
      const auto diff = got.sleep > c.expected.sleep ? got.sleep - c.expected.sleep
                                                     : c.expected.sleep - got.sleep;
      EXPECT_LE(diff, (Duration{0, 2})) << c.what << ": " << got.sleep.text();
    }
  }
}

TEST(Pacers, FixedSleepKeepsOneBatchOut) {
  Fake f(0, 0, 0);
  const Pacer pacer(FixedSleep{{0, 10'000'000}, {}});
  EXPECT_EQ(pacer.next_action(f.status, f.now), D::proceed());
  f.status.submit(0);
  f.status.active_since = f.now;
  EXPECT_EQ(pacer.next_action(f.status, f.now), D::wait_completion());
  f.status.complete(0, true);
  EXPECT_EQ(pacer.next_action(f.status, f.now), D::sleep_for({0, 10'000'000}));
  f.status.end_active_period(f.now);
  EXPECT_EQ(pacer.next_action(f.status, f.now), D::proceed());
}

TEST(LoadgenStatusText, ItemsOfAFinishedRun) {
  LoadgenStatus s;
  EXPECT_EQ(s.text(), "Loadgen did not begin yet");
  s.begin = Instant{} + 5s;
  EXPECT_EQ(s.text(), "Loadgen did not end yet");
  for (std::uint64_t i = 0; i < 100; ++i) s.submit(i);
  for (std::uint64_t i = 0; i < 100; ++i) s.complete(i, i != 7);
  s.end = *s.begin + 2s;
  s.active_duration = {1, 500'000'000};
  EXPECT_EQ(s.text(),
            "\n  - experiment duration: 2s\n  - submitted works: 100\n  - completed works: 100"
            "\n  - failed works: 1\n  - qps: 50\n  - active duration: 1.5s\n  - active ratio: 0.75"
            "\n  - normal end: true");
  s.end = s.begin;
  s.active_since = s.begin;
  const std::string zero = s.text();
  EXPECT_NE(zero.find("  - qps: inf\n"), std::string::npos) << zero;
  EXPECT_NE(zero.find("  - active ratio: inf\n"), std::string::npos) << zero;
  EXPECT_NE(zero.find("  - normal end: false"), std::string::npos) << zero;
}

TEST(LoadgenStatusCounters, DuplicateAndUnknownIdsStop) {
  LoadgenStatus s;
  s.submit(3);
  EXPECT_EQ(npu_utils::testing::stop_text([&] { s.submit(3); }),
            "assertion failed: self.work_queue.insert(id)");
  EXPECT_EQ(npu_utils::testing::stop_text([&] { s.complete(4, true); }),
            "assertion failed: self.work_queue.remove(&id)");
  s.complete(3, false);
  EXPECT_EQ(s.failed, 1u);
  EXPECT_EQ(s.completed, 1u);
  EXPECT_EQ(s.submitted, 1u);
}

// The outstanding ids behave as a set whatever the order: the load
// generator's own pattern (consecutive ids, completed about in order, a few
// late), and ids below, inside and far beyond the window, each step checked
// against std::set.
TEST(OutstandingIds, BehaveAsASetOfIds) {
  OutstandingIds ids;
  std::set<std::uint64_t> reference;
  std::mt19937_64 rng(45);
  const auto check = [&](bool insert, std::uint64_t id) {
    const bool expected = insert ? reference.insert(id).second : reference.erase(id) == 1;
    ASSERT_EQ(insert ? ids.insert(id) : ids.erase(id), expected)
        << (insert ? "insert " : "erase ") << id;
    ASSERT_EQ(ids.size(), reference.size());
  };
  std::uint64_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    const std::uint64_t r = rng() % 100;
    if (r < 45) {
      check(true, next++);
    } else if (r < 85 && !reference.empty()) {
      // The oldest outstanding id mostly, sometimes a later one.
      auto it = reference.begin();
      std::advance(it, std::min<std::size_t>(rng() % 4, reference.size() - 1));
      check(false, *it);
    } else if (r < 90) {
      check(true, rng() % (next + 1));  // maybe a done or a duplicate id
    } else if (r < 95) {
      check(false, rng() % (next + 1));  // maybe one not outstanding
    } else {
      const std::uint64_t far[] = {UINT64_MAX, std::uint64_t{1} << 40, next + 64 * 1024 + 5};
      check(rng() % 2 == 0, far[rng() % 3]);
    }
  }
  while (!reference.empty()) check(false, *reference.begin());
  EXPECT_TRUE(ids.empty());
  // An empty window starts again wherever the next id lies.
  check(true, 7);
  check(true, 7);
  check(true, 3);
  check(false, 7);
  check(false, 3);
  check(false, 3);
}

}  // namespace
}  // namespace oskavel_bench
