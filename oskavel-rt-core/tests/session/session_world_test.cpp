// The session objects on a real runtime over the simulated machine: the
// coordinator admits the model on a simulated device (programs from the
// test's builder), sessions are served by the coordinator tests' stand-in
// scheduler. Runs, run_with, a queue of 1 000 requests, several runners on
// several devices, and closes in several orders against runtime shutdown.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "oskavel-rt-core/src/runtime/attempts.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-rt-core/tests/coord/coord_fixture.h"
#include "oskavel-rt-core/tests/wait_until.h"

namespace oskavel_rt_core::session {
namespace {

using npu::HostBuffer;
using oskavel_rt_core::testing::CoordWorld;
using oskavel_rt_core::testing::register_bytes;
using Outcome = RecvOutcome<std::uint64_t>;

// The played program's model: one f32 input of 4 elements, echoed.
std::vector<HostBuffer> input_of(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(16);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  std::vector<HostBuffer> v;
  v.push_back(HostBuffer::from_vec(std::move(bytes)));
  return v;
}

std::uint32_t value_of(const HostBuffer& b) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{b.bytes()[i]} << (8 * i);
  return v;
}

// On a coordinator that is a task of the caller's runtime, and on one with a
// dedicated thread.
class SessionWorldHosting : public ::testing::TestWithParam<bool> {};

TEST_P(SessionWorldHosting, RunnerServesRunsAndClosesItsSession) {
  CoordWorld w;
  RuntimeConfig config;
  config.use_dedicated_thread = GetParam();
  auto runtime = w.create(std::move(config));
  ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
  auto session = w.run(register_bytes(*runtime));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  auto runner = Runner::create(std::move(*session), 0, w.rt->executor());
  ASSERT_EQ(runner->tensor_metas().size(), 1u);
  EXPECT_EQ(runner->tensor_metas()[0].buffer_size, 16u);

  auto r = runner->run_blocking(input_of(41));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(value_of((*r)[0]), 41u);
  auto a = w.run(runner->run(input_of(42)));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(value_of((*a)[0]), 42u);
  auto bad = runner->run_blocking({});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "bad input tensor size");

  EXPECT_TRUE(w.run(runner->close()));
  auto late = runner->run_blocking(input_of(1));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().to_string(), "session has been already terminated");
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

INSTANTIATE_TEST_SUITE_P(Hostings, SessionWorldHosting, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dedicated" : "Task"; });

TEST(SessionWorld, RegisterAndCreateRunnerRegistersAndBuilds) {
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime.has_value());
  SessionOptions options;
  options.runtime = *runtime;
  auto runner = w.run(
      register_and_create_runner(oskavel_compiler::ModelSource::from_bytes({1, 2, 3, 4}), options));
  ASSERT_TRUE(runner.has_value()) << runner.error().to_string();
  auto r = (*runner)->run_blocking(input_of(5));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(value_of((*r)[0]), 5u);
  EXPECT_TRUE(w.run((*runner)->close()));
  EXPECT_TRUE(w.run(runtime->shutdown()));
  // A runtime that has stopped refuses the registration.
  auto refused = w.run(
      register_and_create_runner(oskavel_compiler::ModelSource::from_bytes({1, 2, 3, 4}), options));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "runtime has been already terminated");
}

// A runner call's retrying form: each attempt registers and builds the
// runner (on the executor given); an error other than a missing device ends
// the call at its first attempt, unchanged.
TEST(SessionWorld, RunnerThroughTheRetryingCall) {
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime.has_value());
  auto attempts = std::make_shared<int>(0);
  AttemptHooks hooks;
  hooks.instead_of_attempt = [attempts]() -> std::optional<RuntimeErrorKind> {
    ++*attempts;
    return std::nullopt;
  };
  const SessionRequest request{*runtime, oskavel_compiler::ModelSource::from_bytes({1, 2, 3, 4})};
  auto runner =
      w.run(create_runner_with_retry(steady_retry_clock(), hooks, request, w.rt->executor()));
  ASSERT_TRUE(runner.has_value()) << runner.error().to_string();
  EXPECT_EQ(*attempts, 1);
  auto r = (*runner)->run_blocking(input_of(7));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(value_of((*r)[0]), 7u);
  EXPECT_TRUE(w.run((*runner)->close()));
  EXPECT_TRUE(w.run(runtime->shutdown()));
  auto refused =
      w.run(create_runner_with_retry(steady_retry_clock(), hooks, request, w.rt->executor()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "runtime has been already terminated");
  EXPECT_EQ(*attempts, 2);
}

TEST(SessionWorld, QueueReturnsEveryRequestOnceThenEnds) {
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime.has_value());
  auto session = w.run(register_bytes(*runtime));
  ASSERT_TRUE(session.has_value());
  auto [submitter, receiver] = make_queue(std::move(*session), 0);
  constexpr std::uint64_t kCount = 1000;
  std::thread sender([&, s = &submitter] {
    for (std::uint64_t i = 0; i < kCount; ++i)
      ASSERT_TRUE(s->submit_blocking(input_of(static_cast<std::uint32_t>(i)), i).has_value());
  });
  std::set<std::uint64_t> seen;
  for (std::uint64_t n = 0; n < kCount; ++n) {
    auto o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(10));
    ASSERT_EQ(o.kind, Outcome::Kind::Outputs);
    EXPECT_EQ(value_of(o.outputs.at(0)), *o.context);
    EXPECT_TRUE(seen.insert(*o.context).second);
  }
  sender.join();
  EXPECT_EQ(seen.size(), kCount);
  EXPECT_TRUE(w.run(BasicSubmitter::close(std::move(submitter))));
  EXPECT_EQ(receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(10)).kind,
            Outcome::Kind::Ended);
  EXPECT_TRUE(w.run(QueueReceiver::close(std::move(receiver))));
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

// Runtime shutdown while runners of three runtimes (one device each) are
// busy, then the runners' closes: every run gets its outputs or
// SessionTerminated, every close is true. Each caller runs until its first
// failure: a run in flight at the shutdown may still be answered, and on a
// loaded machine every caller may be between runs then, so only a run of
// each caller after the shutdown is sure to be refused.
TEST(SessionWorld, ShutdownUnderLoadThenCloses) {
  CoordWorld w(3);
  std::vector<Runtime> runtimes;
  std::vector<std::shared_ptr<Runner>> runners;
  for (int i = 0; i < 3; ++i) {
    auto config = parse_device_option(RuntimeConfig{}, "npu:" + std::to_string(i) + ":0-1");
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    auto runtime = w.create(std::move(*config));
    ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
    runtimes.push_back(*runtime);
    auto session = w.run(register_bytes(*runtime));
    ASSERT_TRUE(session.has_value()) << session.error().to_string();
    runners.push_back(Runner::create(std::move(*session), 0, w.rt->executor()));
  }
  std::atomic<int> answered{0}, terminated{0}, other{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      auto& runner = *runners[t % 3];
      for (std::uint32_t i = 0;; ++i) {
        auto r = t % 2 ? runner.run_blocking(input_of(i)) : w.run(runner.run(input_of(i)));
        if (r && value_of((*r)[0]) == i)
          ++answered;
        else if (!r && r.error().kind == RuntimeErrorKind::Kind::SessionTerminated)
          ++terminated;
        else
          ++other;
        if (!r) break;
      }
    });
  }
  EXPECT_TRUE(wait_until([&] { return answered >= 300 || other > 0; }));
  for (auto& runtime : runtimes) EXPECT_TRUE(w.run(runtime.shutdown()));
  for (auto& c : callers) c.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(terminated.load(), 6);
  for (auto& r : runners) {
    EXPECT_TRUE(w.run(r->close()));
    EXPECT_EQ(r->pending_count(), 0u);
  }
}

// A queue's halves closed before the runtime, in both orders, under load.
TEST(SessionWorld, QueueClosesBeforeShutdownInBothOrders) {
  for (bool receiver_first : {false, true}) {
    CoordWorld w;
    auto runtime = w.create();
    ASSERT_TRUE(runtime.has_value());
    auto session = w.run(register_bytes(*runtime));
    ASSERT_TRUE(session.has_value());
    auto [submitter, receiver] = make_queue(std::move(*session), 0);
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<bool> stop{false};
    std::thread sender([&, s = &submitter] {
      for (std::uint64_t i = 0; !stop; ++i) {
        if (!s->submit_blocking(input_of(static_cast<std::uint32_t>(i)), i)) return;
        ++accepted;
      }
    });
    for (int n = 0; n < 100; ++n)
      ASSERT_EQ(receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(10)).kind,
                Outcome::Kind::Outputs);
    if (receiver_first) {
      EXPECT_TRUE(w.run(QueueReceiver::close(std::move(receiver))));
      stop = true;
      sender.join();
      EXPECT_TRUE(w.run(BasicSubmitter::close(std::move(submitter))));
    } else {
      // The submitter's close lets what is queued be answered: the receiver
      // reads on until the queue ends. It reads while the sender stops, which
      // may be blocked on a full pipeline that only reading drains.
      std::uint64_t received = 100;
      bool ended = false;
      std::thread reader([&] {
        for (;;) {
          auto o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(10));
          if (o.kind != Outcome::Kind::Outputs) {
            ended = o.kind == Outcome::Kind::Ended;
            return;
          }
          ++received;
        }
      });
      stop = true;
      sender.join();
      auto closed = w.rt->spawn_future(BasicSubmitter::close(std::move(submitter)));
      reader.join();
      EXPECT_TRUE(ended);
      EXPECT_EQ(received, accepted.load());
      EXPECT_TRUE(closed.get());
      EXPECT_TRUE(w.run(QueueReceiver::close(std::move(receiver))));
    }
    EXPECT_TRUE(w.run(runtime->shutdown()));
  }
}

}  // namespace
}  // namespace oskavel_rt_core::session
