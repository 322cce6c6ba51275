// The scheduler starting real inference runs on the simulated device (both
// NPU APIs): the program with all four task kinds, requests straight into
// the session's request channel, every output byte checked, with one and
// four NPU threads and with dynamic batching (a full batch, then a partial
// one flushed by its timer, output selections applied per request), and a
// busy chain of runs: each handed its thread's next batch, in order, under
// the scheduler's spans, and an Immediate stop amid it answering every
// request once.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "oskavel-rt-core/src/driver/event_driven/sched.h"
#include "oskavel-rt-core/tests/driver/inference_fixture.h"
#include "oskavel-telemetry/src/capture.h"

namespace oskavel_rt_core::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t at,
                                std::size_t len) {
  return {v.begin() + static_cast<std::ptrdiff_t>(at),
          v.begin() + static_cast<std::ptrdiff_t>(at + len)};
}

// A scheduler serving the harness's NPU threads.
struct Served {
  channel::Sender<InferenceRequest> request_tx;
  ShutdownSender shutdown_tx;
  channel::Receiver<CoordinatorEvent> coordinator_rx;
  OutputSender output_tx;
  OutputReceiver output_rx;

  Served(RunHarness& h, std::optional<dynamic_batching::DynamicBatchConfig> batching) {
    auto [req_tx, req_rx] = channel::bounded<InferenceRequest>(16);
    auto [shut_tx, shut_rx] = channel::bounded<ShutdownSignal>(1);
    auto [coord_tx, coord_rx] = channel::bounded<CoordinatorEvent>(4);
    std::tie(output_tx, output_rx) = channel::unbounded<OutputItem>();
    request_tx = std::move(req_tx);
    shutdown_tx = std::move(shut_tx);
    coordinator_rx = std::move(coord_rx);
    auto scheduler = Scheduler::create(std::move(h.free_), SessionId{}, std::move(coord_tx), 1,
                                       std::move(batching));
    h.rt->spawn(Scheduler::run(std::move(scheduler), std::move(req_rx), 16, std::move(shut_rx)),
                "scheduler");
  }

  void send(int tag, std::vector<std::uint8_t> input,
            std::optional<std::vector<std::uint32_t>> selection = {}) const {
    InferenceRequest r;
    r.context = buffer_of({static_cast<std::uint8_t>(tag)});
    r.inputs.emplace_back(0, buffer_of(input));
    r.output_selection = std::move(selection);
    r.reply_tx = output_tx;
    ASSERT_TRUE(request_tx.send(std::move(r)));
  }

  // Answers by their context's tag.
  std::map<int, OutputEvent> answers(std::size_t n) const {
    std::map<int, OutputEvent> by_tag;
    for (std::size_t i = 0; i < n; ++i) {
      auto item = output_rx.recv_for(10s);
      if (!item) {
        ADD_FAILURE() << "answer " << i << " of " << n << " missing at the deadline";
        break;
      }
      if (!*item) {
        ADD_FAILURE() << item->error().error.to_string();
        continue;
      }
      by_tag.emplace(bytes_of((*item)->context).at(0), std::move(**item));
    }
    return by_tag;
  }

  bool stops() const {
    if (!shutdown_tx.send(ShutdownSignal::Graceful)) return false;
    auto event = coordinator_rx.recv_for(10s);
    return event && event->kind == CoordinatorEvent::Kind::Terminated;
  }
};

class SchedulerRun : public ::testing::TestWithParam<std::tuple<Build, std::size_t>> {};

TEST_P(SchedulerRun, EveryRequestGetsItsOwnOutputsEveryByteChecked) {
  auto [build, threads] = GetParam();
  RunHarness h(build);
  h.load(four_kinds_program(), threads);
  Served s(h, std::nullopt);
  constexpr int kRequests = 12;
  for (int r = 0; r < kRequests; ++r) s.send(r, input_bytes(r, kLen));
  auto answers = s.answers(kRequests);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kRequests));
  for (auto& [r, e] : answers) {
    ASSERT_EQ(e.outputs.size(), 2u);
    const auto out3 = sum(plus(input_bytes(r, kLen), 1), constant_bytes());
    EXPECT_EQ(e.outputs[0].first, 3u);
    EXPECT_EQ(bytes_of(e.outputs[0].second), out3) << "request " << r;
    EXPECT_EQ(e.outputs[1].first, 6u);
    EXPECT_EQ(bytes_of(e.outputs[1].second), plus(out3, 2)) << "request " << r;
  }
  EXPECT_TRUE(s.stops());
  EXPECT_EQ(h.operand_slots_in_use(), 0u);
}

TEST_P(SchedulerRun, DynamicBatchesAreFormedRunAndCutPerRequest) {
  auto [build, threads] = GetParam();
  RunHarness h(build);
  h.load(four_kinds_program(), threads, [](dag::ModelEntry& g) { g.dynamic_batch_size = 4; });
  Served s(h, dynamic_batching::DynamicBatchConfig::for_graph(*h.graph, 4, 10ms));
  constexpr std::size_t kSample = kLen / 4;
  // Six one-sample requests: a full batch of four, then two flushed by the
  // timer. Request 1 wants output 6 only.
  for (int r = 0; r < 6; ++r)
    s.send(r, input_bytes(r, kSample),
           r == 1 ? std::optional(std::vector<std::uint32_t>{6}) : std::nullopt);
  auto answers = s.answers(6);
  ASSERT_EQ(answers.size(), 6u);
  for (auto& [r, e] : answers) {
    const std::size_t slot = static_cast<std::size_t>(r % 4);  // its place in its batch
    const auto out3 =
        sum(plus(input_bytes(r, kSample), 1), slice(constant_bytes(), slot * kSample, kSample));
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> expected;
    if (r != 1) expected.emplace_back(3, out3);
    expected.emplace_back(6, plus(out3, 2));
    ASSERT_EQ(e.outputs.size(), expected.size()) << "request " << r;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(e.outputs[i].first, expected[i].first);
      EXPECT_EQ(bytes_of(e.outputs[i].second), expected[i].second) << "request " << r;
    }
  }
  EXPECT_TRUE(s.stops());
}

// Requests queued behind busy threads: a run that gives its thread back
// while others wait is handed the thread's next batch by the scheduler. The
// answers of one thread come in request order, each run begins under the
// scheduler's enqueue span, and every step keeps its span.
TEST_P(SchedulerRun, ABusyChainOfRunsKeepsTheOrderAndTheSchedulersSpans) {
  auto [build, threads] = GetParam();
  // The capture outlives the device's threads, which log while it lives.
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  RunHarness h(build);
  h.load(four_kinds_program(), threads);
  Served s(h, std::nullopt);
  constexpr int kRequests = 40;
  // Sent from another thread while the answers are read: the request channel
  // (16 places) stays full.
  std::thread sender([&] {
    for (int r = 0; r < kRequests; ++r) s.send(r, input_bytes(r, kLen));
  });
  std::vector<int> order;
  for (int i = 0; i < kRequests; ++i) {
    auto item = s.output_rx.recv_for(10s);
    ASSERT_TRUE(item) << "answer " << i << " missing at the deadline";
    ASSERT_TRUE(*item) << (*item).error().error.to_string();
    const int r = bytes_of((*item)->context).at(0);
    order.push_back(r);
    const auto out3 = sum(plus(input_bytes(r, kLen), 1), constant_bytes());
    ASSERT_EQ((*item)->outputs.size(), 2u);
    EXPECT_EQ(bytes_of((*item)->outputs[1].second), plus(out3, 2)) << "request " << r;
  }
  sender.join();
  if (threads == 1) {
    std::vector<int> sent(kRequests);
    for (int r = 0; r < kRequests; ++r) sent[r] = r;
    EXPECT_EQ(order, sent) << "one thread answers in request order";
  }
  EXPECT_TRUE(s.stops());
  std::map<std::uint64_t, std::string> names;
  std::map<std::string, int> count;
  const auto spans = capture->closed_spans();
  for (const auto& span : spans) {
    if (span.target != "telemetry") continue;
    names[span.id] = span.name;
    ++count[span.name];
  }
  EXPECT_EQ(count["enqueue"], kRequests);
  EXPECT_EQ(count["inference_completed"], kRequests);
  EXPECT_EQ(count["run"], kRequests);
  for (const auto& span : spans) {
    if (span.target == "telemetry" && span.name == "run") {
      EXPECT_EQ(names[span.parent_id], "enqueue") << "a run begins in the scheduler's step";
    }
  }
}

// An Immediate stop while runs hand their threads on: every request is
// answered once, with its outputs or as terminated, and the session ends.
TEST_P(SchedulerRun, AnImmediateStopAmidABusyChainAnswersEveryRequestOnce) {
  auto [build, threads] = GetParam();
  RunHarness h(build);
  h.load(four_kinds_program(), threads);
  Served s(h, std::nullopt);
  constexpr int kRequests = 16;  // the request channel's room: none waits to be sent
  for (int r = 0; r < kRequests; ++r) s.send(r, input_bytes(r, kLen));
  // Stopped once the first answers are out, the rest still queued.
  std::set<int> answered;
  auto first = s.output_rx.recv_for(10s);
  ASSERT_TRUE(first && *first);
  answered.insert(bytes_of((*first)->context).at(0));
  ASSERT_TRUE(s.shutdown_tx.send(ShutdownSignal::Immediate));
  for (int i = 1; i < kRequests; ++i) {
    auto item = s.output_rx.recv_for(10s);
    ASSERT_TRUE(item) << "answer " << i << " missing at the deadline";
    const auto& context = *item ? (*item)->context : item->error().context;
    EXPECT_TRUE(answered.insert(bytes_of(context).at(0)).second) << "answered twice";
    if (!*item) {
      EXPECT_EQ(item->error().error.to_string(),
                RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated).to_string());
    }
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRequests));
  auto event = s.coordinator_rx.recv_for(10s);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, CoordinatorEvent::Kind::Terminated);
  EXPECT_FALSE(s.output_rx.try_recv()) << "no answer after the last";
}

INSTANTIATE_TEST_SUITE_P(Builds, SchedulerRun,
                         ::testing::Combine(::testing::Values(Build::Threaded, Build::SingleThread),
                                            ::testing::Values(std::size_t{1}, std::size_t{4})),
                         [](const auto& info) {
                           return build_name(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "Threads";
                         });

}  // namespace
}  // namespace oskavel_rt_core::testing
