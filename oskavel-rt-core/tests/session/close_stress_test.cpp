// Closing under load, in several orders, and a seeded stress: callers on
// several threads, random failures and random close points. Every accepted
// request is answered (outputs or its failure) or, for a runner whose session
// ended first, fails with SessionTerminated; every close returns true within
// its bound; nothing waits past the test's deadline.
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "oskavel-rt-core/tests/session/fake_session.h"

namespace oskavel_rt_core::session {
namespace {

using async_runtime::AsyncRuntime;
using testing::FakeSession;
using testing::FakeSessionOptions;
using testing::inputs_marked;
using Outcome = RecvOutcome<std::uint64_t>;
using Kind = RuntimeErrorKind::Kind;

// Closes sessions while several threads are still calling into them and checks by counting that no
// call is lost or left hanging. FakeSession plays the other side of the queues. run_callers drives
// a Runner and sorts its results into RunnerCounts, whose sum must match the calls made; the queue
// tests compare accepted submissions with the outcomes read until Ended wherever the receiver
// stays open that long. Closes are spawned on the runtime, and get_by_deadline limits the wait for
// them.
constexpr auto kDeadline = std::chrono::seconds(20);

// Takes the result out of the future, so it can be used once per future; it also serves
// std::future<void>. Returning after a missed deadline would not help for futures from std::async,
// whose destructor waits for the task to finish.
template <typename T>
T get_by_deadline(std::future<T>& f) {
  if (f.wait_for(kDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "waited past the deadline";
    std::abort();  // a hung test would never end otherwise
  }
  return f.get();
}

// Each call adds one to exactly one counter, so the sum equals the calls made. A runtime error on
// a request that was not marked as faulty lands in other, which the tests require to be zero.
struct RunnerCounts {
  std::atomic<int> answered{0}, failed{0}, terminated{0}, other{0};
};

// Returns only when all callers are done, so the tests start it with std::async and close the
// runner meanwhile. Calls made after the close still count, as terminated.
void run_callers(Runner& runner, async_runtime::AsyncRuntime& rt, int threads, int runs,
                 std::uint32_t seed, RunnerCounts& counts) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Each thread has its own generator, since std::mt19937 must not be shared without a lock.
      std::mt19937 rng(seed * 131 + t);
      for (int i = 0; i < runs; ++i) {
        bool fault = rng() % 10 == 0;
        auto in = inputs_marked(fault ? 0xFF : 1, i);
        RunResult r =
            rng() % 2 ? runner.run_blocking(std::move(in)) : rt.block_on(runner.run(std::move(in)));
        if (r)
          ++counts.answered;
        else if (r.error().kind == Kind::RuntimeError && fault)
          ++counts.failed;
        else if (r.error().kind == Kind::SessionTerminated)
          ++counts.terminated;
        else
          ++counts.other;
      }
    });
  }
  for (auto& th : pool) th.join();
}

TEST(CloseTest, RunnerClosedWhileCallersWait) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    auto rt = AsyncRuntime::start({.name = "close-test", .worker_threads = 3});
    std::mt19937 rng(seed);
    // Sizes from 1 to 8 are small enough for four callers to fill, so the close also meets callers
    // that wait for space. Braced initializers are evaluated in order, so a seed always gives the
    // same sizes.
    FakeSession session(*rt, {.input_queue_size = 1 + rng() % 8,
                              .output_queue_size = 1 + rng() % 8,
                              .workers = 1 + rng() % 4});
    auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
    RunnerCounts counts;
    auto callers =
        std::async(std::launch::async, [&] { run_callers(*runner, *rt, 4, 60, seed, counts); });
    // A delay of 0 to 2999 microseconds lets the close fall anywhere from before the first call to
    // the middle of the load.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    auto closed = rt->spawn_future(runner->close());
    EXPECT_TRUE(get_by_deadline(closed));
    // The callers must be finished before the counters are read; until then the sum could still
    // fall short of 240.
    get_by_deadline(callers);
    EXPECT_EQ(counts.other.load(), 0);
    EXPECT_EQ(counts.answered + counts.failed + counts.terminated, 4 * 60);
    // No caller's entry may stay behind in the runner once everyone has returned.
    EXPECT_EQ(runner->pending_count(), 0u);
  }
}

// The queue halves closed in both orders, and together, while submitters run.
TEST(CloseTest, QueueClosedInSeveralOrders) {
  enum class Order { SubmitterFirst, ReceiverFirst, Together };
  for (Order order : {Order::SubmitterFirst, Order::ReceiverFirst, Order::Together}) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      auto rt = AsyncRuntime::start({.name = "close-test", .worker_threads = 3});
      std::mt19937 rng(seed);
      FakeSession session(*rt, {.input_queue_size = 1 + rng() % 16,
                                .output_queue_size = 1 + rng() % 16,
                                .workers = 1 + rng() % 4});
      auto submitter = std::make_shared<BasicSubmitter>(session.submitter_parts(), 0);
      QueueReceiver receiver(session.receiver_parts());
      std::atomic<std::uint64_t> accepted{0};
      std::atomic<bool> stop{false};
      std::vector<std::thread> submitters;
      for (int t = 0; t < 3; ++t) {
        submitters.emplace_back([&, t] {
          for (std::uint64_t i = 0; !stop.load(); ++i) {
            // The thread number in the upper half keeps contexts of different threads apart.
            auto r = submitter->submit_blocking(inputs_marked(1, i), (std::uint64_t(t) << 32) | i);
            if (!r) {
              // A submit may be refused only because the receiver's close ended the session; any
              // other error fails the test.
              EXPECT_EQ(r.error().kind, Kind::SessionTerminated);
              break;
            }
            ++accepted;
          }
        });
      }
      std::uint64_t received = 0;
      // Reading 50 outputs first makes sure that traffic is flowing when the close begins.
      for (int n = 0; n < 50; ++n) {
        auto o = receiver.recv_blocking<std::uint64_t>(std::nullopt);
        ASSERT_EQ(o.kind, Outcome::Kind::Outputs);
        ++received;
      }
      std::future<bool> receiver_closed;
      // Here the session ends while submitters are still running. Those waiting on a full queue
      // must be let go by the termination, since nobody reads outputs any more.
      if (order == Order::ReceiverFirst || order == Order::Together)
        receiver_closed = rt->spawn_future(QueueReceiver::close(std::move(receiver)));
      stop = true;
      if (order == Order::SubmitterFirst) {
        // Submitters blocked on a full queue need the receiver to go on.
        std::promise<bool> closed_in_time;
        // Joining and closing happen on a second thread because this one has to drain the outputs;
        // doing both here could deadlock on full queues. The promise carries the result of the
        // close back.
        std::thread closer([&] {
          for (auto& th : submitters) th.join();
          auto f = rt->spawn_future(BasicSubmitter::close(std::move(*submitter)));
          closed_in_time.set_value(get_by_deadline(f));
        });
        // Every accepted request is answered before the queue ends.
        for (;;) {
          auto o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(10));
          if (o.kind == Outcome::Kind::Ended) break;
          ASSERT_EQ(o.kind, Outcome::Kind::Outputs);
          ++received;
        }
        closer.join();
        EXPECT_TRUE(closed_in_time.get_future().get());
        // received still includes the 50 outputs read before the close, so the two totals cover
        // the whole run.
        EXPECT_EQ(received, accepted.load());
        receiver_closed = rt->spawn_future(QueueReceiver::close(std::move(receiver)));
      } else {
        // The submitter is moved from on the next step, so no thread may still be using it.
        for (auto& th : submitters) th.join();
        auto submitter_closed = rt->spawn_future(BasicSubmitter::close(std::move(*submitter)));
        EXPECT_TRUE(get_by_deadline(submitter_closed));
      }
      EXPECT_TRUE(get_by_deadline(receiver_closed));
      EXPECT_TRUE(session.terminated());
    }
  }
}

// Several submitters and runners of separate sessions at once, random
// failures, random close points.
TEST(StressTest, SeededCallersFailuresAndCloses) {
  const std::uint32_t base = std::random_device{}();
  for (std::uint32_t round = 0; round < 4; ++round) {
    std::uint32_t seed = base + round;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto rt = AsyncRuntime::start({.name = "stress", .worker_threads = 1 + rng() % 4});
    // With Answer::Split the session replies to a request in two events, yet the loop below
    // accepts each context once. The receiver must therefore join the pieces into one outcome.
    FakeSession queue_session(
        *rt, {.input_queue_size = 1 + rng() % 32,
              .output_queue_size = 1 + rng() % 32,
              .workers = 1 + rng() % 4,
              .answer = rng() % 2 ? testing::Answer::Split : testing::Answer::Echo});
    FakeSession runner_session(*rt, {.workers = 1 + rng() % 4});
    auto runner = Runner::create(runner_session.runner_parts(), 0, rt->executor());
    auto submitter = std::make_shared<BasicSubmitter>(queue_session.submitter_parts(), 0);
    QueueReceiver receiver(queue_session.receiver_parts());

    RunnerCounts counts;
    auto callers =
        std::async(std::launch::async, [&] { run_callers(*runner, *rt, 3, 40, seed, counts); });
    std::atomic<std::uint64_t> accepted{0}, faults{0};
    std::vector<std::thread> submitters;
    const int per_thread = 50 + rng() % 200;
    for (int t = 0; t < 3; ++t) {
      submitters.emplace_back([&, t] {
        std::mt19937 local(seed + 7 * t);
        for (int i = 0; i < per_thread; ++i) {
          bool fault = local() % 8 == 0;
          auto in = inputs_marked(fault ? 0xFF : 1, i);
          std::uint64_t ctx = (std::uint64_t(t) << 32) | i;
          auto r = local() % 2 ? submitter->submit_blocking(std::move(in), ctx)
                               : rt->block_on(submitter->submit(std::move(in), ctx));
          // Nothing closes the queue session before these threads are joined, so each submission
          // has to be accepted. Closing the runner's session at the same time must not disturb
          // this one.
          ASSERT_TRUE(r.has_value());
          ++accepted;
          if (fault) ++faults;
        }
      });
    }
    // Drawn here and not inside the task, because rng belongs to the test's thread.
    auto runner_close_at = std::chrono::microseconds(rng() % 5000);
    auto runner_closer = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(runner_close_at);
      auto f = rt->spawn_future(runner->close());
      return get_by_deadline(f);
    });
    std::uint64_t outputs = 0, failures = 0;
    std::set<std::uint64_t> seen;
    std::thread closer;
    bool closing = false;
    for (;;) {
      // Starts the closer once, after one thread's share of answers has arrived: with 50 requests
      // per thread, at 50 of 150. The closer still joins the submitters first, so the close
      // follows the last submission while answers may be outstanding.
      if (!closing && outputs + failures >= std::uint64_t(per_thread)) {
        closing = true;
        closer = std::thread([&] {
          for (auto& th : submitters) th.join();
          auto f = rt->spawn_future(BasicSubmitter::close(std::move(*submitter)));
          EXPECT_TRUE(get_by_deadline(f));
        });
      }
      auto o = receiver.recv_blocking<std::uint64_t>(kDeadline);
      ASSERT_NE(o.kind, Outcome::Kind::TimedOut);
      if (o.kind == Outcome::Kind::Ended) break;
      ASSERT_TRUE(o.context.has_value());
      EXPECT_TRUE(seen.insert(*o.context).second);
      (o.kind == Outcome::Kind::Outputs ? outputs : failures)++;
    }
    if (!closing) {
      for (auto& th : submitters) th.join();
    } else {
      closer.join();
    }
    EXPECT_EQ(outputs + failures, accepted.load());
    // The fake session does not batch, so a fault fails its own request alone and the numbers must
    // be equal.
    EXPECT_EQ(failures, faults.load());
    auto rc = rt->spawn_future(QueueReceiver::close(std::move(receiver)));
    EXPECT_TRUE(get_by_deadline(rc));
    EXPECT_TRUE(get_by_deadline(runner_closer));
    get_by_deadline(callers);
    EXPECT_EQ(counts.other.load(), 0);
    EXPECT_EQ(counts.answered + counts.failed + counts.terminated, 3 * 40);
  }
}

}  // namespace
}  // namespace oskavel_rt_core::session
