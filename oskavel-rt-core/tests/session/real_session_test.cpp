// The session objects on the whole stack over the simulated machine: a
// runtime whose coordinator compiles a small ONNX model (two Relu inputs)
// with the stand-in compiler child, admits it on a simulated device, and
// serves it with the session scheduler and real inference runs (an NPU task
// copying the inputs through device DRAM, then the sub-model on ONNX
// Runtime). Runs and run_with, a queue with contexts, several workers, and
// closes while busy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "oskavel-compiler/src/api/compile.h"
#include "oskavel-compiler/src/bridge/child_process.h"
#include "oskavel-compiler/tests/bridge/standin.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-rt-core/tests/coord/coord_fixture.h"
#include "oskavel-rt-core/tests/wait_until.h"
#include "platform-sim/device-tree/src/device_tree.h"

// g++ 12 at -O1 reports the sized operator delete of Asio's coroutine frames
// as mismatched with their operator new once both are inlined here (a false
// positive: the frame's own pair is used). For this file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace oskavel_rt_core::session {
namespace {

using npu::HostBuffer;
using oskavel_rt_core::testing::CoordWorld;
using oskavel_rt_core::testing::DefaultStarter;
using Outcome = RecvOutcome<std::uint64_t>;

constexpr std::uint64_t kElements = 4;

// CoordWorld with the stand-in compiler child, and the coordinator's own
// scheduler start (the session scheduler) in place of the echo.
struct RealWorld : DefaultStarter, CoordWorld {
  RealWorld() : CoordWorld(1) {
    toolchain_.emplace(
        driver::toolchain_setting().override_with(oskavel_rt_core::testing::standin_toolchain()));
    scheduler_.emplace(driver::scheduler_starter_setting().override_with(starter));
  }
  std::optional<npu_utils::Setting<driver::Toolchain>::ScopedOverride> toolchain_;
  std::optional<npu_utils::Setting<driver::SchedulerStarter>::ScopedOverride> scheduler_;
};

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_relu(
    Runtime runtime, std::uint64_t worker_num, std::uint64_t queue_size = 16) {
  SessionOptions options;
  options.worker_num = worker_num;
  options.input_queue_size = queue_size;
  options.output_queue_size = queue_size;
  options.runtime = std::move(runtime);
  auto model = oskavel_compiler::testing::relu_model("relu", 2, kElements);
  auto registering =
      oskavel_rt_core::testing::register_model_file(std::move(options), std::move(model));
  co_return co_await std::move(registering);
}

HostBuffer floats(std::vector<float> v) {
  std::vector<std::uint8_t> bytes(v.size() * 4);
  std::memcpy(bytes.data(), v.data(), bytes.size());
  return HostBuffer::from_vec(std::move(bytes));
}

std::vector<float> floats_of(const HostBuffer& b) {
  std::vector<float> v(b.len() / 4);
  std::memcpy(v.data(), b.data(), v.size() * 4);
  return v;
}

std::vector<HostBuffer> inputs_for(float k) {
  std::vector<HostBuffer> in;
  in.push_back(floats({-k, k, -1, 2}));
  in.push_back(floats({k, -k, 3, -4}));
  return in;
}

TEST(RealSession, RunsAndRunWithThroughTheWholeStack) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  RealWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
  auto session = w.run(register_relu(*runtime, 1));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  const std::string sess = session->session_id.to_string();
  auto runner = Runner::create(std::move(*session), 0, w.rt->executor());
  ASSERT_EQ(runner->tensor_metas().size(), 2u);
  EXPECT_EQ(runner->tensor_metas()[0].buffer_size, kElements * 4);

  auto r = runner->run_blocking(inputs_for(5));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(floats_of((*r)[0]), (std::vector<float>{0, 5, 0, 2}));
  EXPECT_EQ(floats_of((*r)[1]), (std::vector<float>{5, 0, 3, 0}));

  // By name, inputs in the given order, one output asked for.
  std::vector<std::pair<std::string, HostBuffer>> named;
  named.emplace_back("x1", floats({1, -1, 1, -1}));
  named.emplace_back("x0", floats({-2, 2, -2, 2}));
  auto w1 = w.run(runner->run_with({"y1"}, std::move(named)));
  ASSERT_TRUE(w1.has_value()) << w1.error().to_string();
  ASSERT_EQ(w1->size(), 1u);
  EXPECT_EQ(floats_of((*w1)[0]), (std::vector<float>{1, 0, 1, 0}));

  // Runs after it on the same NPU thread are cut by their own selection
  // only: a whole run gets both outputs, a named one just the one it names.
  for (float k = 1; k <= 3; ++k) {
    auto whole = runner->run_blocking(inputs_for(k));
    ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
    ASSERT_EQ(whole->size(), 2u);
    EXPECT_EQ(floats_of((*whole)[0]), (std::vector<float>{0, k, 0, 2}));
    EXPECT_EQ(floats_of((*whole)[1]), (std::vector<float>{k, 0, 3, 0}));
    std::vector<std::pair<std::string, HostBuffer>> by_name;
    by_name.emplace_back("x0", floats({-k, k, -k, k}));
    by_name.emplace_back("x1", floats({k, k, -k, -k}));
    auto first = w.run(runner->run_with({"y0"}, std::move(by_name)));
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(floats_of((*first)[0]), (std::vector<float>{0, k, 0, k}));
  }

  EXPECT_TRUE(w.run(runner->close()));
  EXPECT_TRUE(w.run(runtime->shutdown()));

  // The stop in order: the scheduler gives its NPU threads back before it
  // reports its end, so the device is closed before the coordinator stops.
  const std::string name = runtime->config()->name;
  std::vector<std::string> stop;
  for (const auto& e : capture->events())
    if (e.message.ends_with("terminated") || e.message.ends_with("has been closed") ||
        e.message.ends_with("stopped"))
      stop.push_back(e.message);
  EXPECT_EQ(stop, (std::vector<std::string>{
                      "[" + sess + "] scheduler terminated", "[" + sess + "] terminated",
                      "NPU (npu:0:0-1) has been closed", "[" + name + "] stopped"}));
}

TEST(RealSession, QueueWithContextsAtSeveralWorkersThenCloses) {
  RealWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime.has_value());
  // Four workers: their CPU tasks build the sub-model at the same time.
  auto session = w.run(register_relu(*runtime, 4, 64));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  auto [submitter, receiver] = make_queue(std::move(*session), 0);
  constexpr std::uint64_t kCount = 400;
  std::thread sender([&, s = &submitter] {
    for (std::uint64_t i = 0; i < kCount; ++i)
      if (!s->submit_blocking(inputs_for(static_cast<float>(i)), i)) return;
  });
  std::set<std::uint64_t> seen;
  for (std::uint64_t n = 0; n < kCount; ++n) {
    auto o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(20));
    if (o.kind != Outcome::Kind::Outputs || o.outputs.size() != 2) {
      ADD_FAILURE() << (o.error ? o.error->to_string() : "no outputs");
      break;
    }
    EXPECT_EQ(floats_of(o.outputs[0])[1], static_cast<float>(*o.context));
    EXPECT_TRUE(seen.insert(*o.context).second);
  }
  if (seen.size() != kCount) {
    // Let a blocked sender go before it is joined.
    EXPECT_TRUE(w.run(QueueReceiver::close(std::move(receiver))));
    sender.join();
    return;
  }
  sender.join();
  EXPECT_EQ(seen.size(), kCount);
  EXPECT_TRUE(w.run(BasicSubmitter::close(std::move(submitter))));
  EXPECT_EQ(receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(10)).kind,
            Outcome::Kind::Ended);
  EXPECT_TRUE(w.run(QueueReceiver::close(std::move(receiver))));
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

// Runner callers on several threads; the runner is closed while they wait,
// then the runtime: every run has its outputs or SessionTerminated.
TEST(RealSession, RunnerClosedWhileBusy) {
  RealWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime.has_value());
  auto session = w.run(register_relu(*runtime, 1, 4));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  auto runner = Runner::create(std::move(*session), 0, w.rt->executor());
  std::atomic<int> answered{0}, terminated{0}, other{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0;; ++i) {
        auto r = t % 2 ? runner->run_blocking(inputs_for(static_cast<float>(i)))
                       : w.run(runner->run(inputs_for(static_cast<float>(i))));
        if (r && floats_of((*r)[0])[1] == static_cast<float>(i))
          ++answered;
        else if (!r && r.error().kind == RuntimeErrorKind::Kind::SessionTerminated)
          ++terminated;
        else
          ++other;
        if (!r) return;
      }
    });
  }
  // Every caller stops at its first failure: then no more answers come.
  EXPECT_TRUE(wait_until([&] { return answered >= 100 || terminated + other == 6; }));
  EXPECT_TRUE(w.run(runner->close()));
  for (auto& c : callers) c.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(terminated.load(), 6);
  EXPECT_EQ(runner->pending_count(), 0u);
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

// A device fault fails the request it hits, with the device's text: a run
// through the runner, a request through the queue (with its context); the
// session goes on serving afterwards.
TEST(RealSession, DeviceFaultsFailTheirRequestWithTheText) {
  RealWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime.has_value());
  auto session = w.run(register_relu(*runtime, 1));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  auto runner = Runner::create(std::move(*session), 0, w.rt->executor());
  auto fail_writes = [&] {
    w.sim().oskavel_sim_fail("npu_write_to_dram", -5, -1);
    w.sim().oskavel_sim_fail("npu_write_to_dram_vector", -5, -1);
  };
  fail_writes();
  auto faulty = runner->run_blocking(inputs_for(1));
  w.sim().oskavel_sim_reset();
  ASSERT_FALSE(faulty.has_value());
  EXPECT_TRUE(
      faulty.error().to_string().starts_with("runtime error: Fail to execute device operation: "))
      << faulty.error().to_string();
  auto after = runner->run_blocking(inputs_for(2));
  ASSERT_TRUE(after.has_value()) << after.error().to_string();
  EXPECT_EQ(floats_of((*after)[0]), (std::vector<float>{0, 2, 0, 2}));
  EXPECT_TRUE(w.run(runner->close()));

  auto queue_session = w.run(register_relu(*runtime, 1));
  ASSERT_TRUE(queue_session.has_value()) << queue_session.error().to_string();
  auto [submitter, receiver] = make_queue(std::move(*queue_session), 0);
  fail_writes();
  ASSERT_TRUE(submitter.submit_blocking(inputs_for(3), std::uint64_t{33}).has_value());
  auto failed = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(10));
  w.sim().oskavel_sim_reset();
  ASSERT_EQ(failed.kind, Outcome::Kind::Failed);
  EXPECT_EQ(failed.context, 33u);
  EXPECT_TRUE(
      failed.error->to_string().starts_with("runtime error: Fail to execute device operation: "))
      << failed.error->to_string();
  ASSERT_TRUE(submitter.submit_blocking(inputs_for(4), std::uint64_t{44}).has_value());
  auto served = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(10));
  ASSERT_EQ(served.kind, Outcome::Kind::Outputs);
  EXPECT_EQ(served.context, 44u);
  EXPECT_TRUE(w.run(BasicSubmitter::close(std::move(submitter))));
  EXPECT_TRUE(w.run(QueueReceiver::close(std::move(receiver))));
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

// A device lost for good (a wait for its commits fails): the run on it
// and every later one fail with its text; the device is given up (its handle
// closed, the library's memory freed, its NPU API threads ended); a new
// registration is refused naming it; the runtime still closes within its
// bound; and a new runtime in the same process serves once the device is back.
TEST(RealSession, ADeviceLostForGoodIsGivenUp) {
  const std::string lost = "NPU Fatal error (error code: 19)";
  RealWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime.has_value());
  auto session = w.run(register_relu(*runtime, 2));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  auto runner = Runner::create(std::move(*session), 0, w.rt->executor());
  ASSERT_TRUE(runner->run_blocking(inputs_for(1)).has_value());
  // The device's I/O threads and commit thread (each names itself once it runs).
  const std::size_t own = runtime->config()->io_thread_num + 1;
  EXPECT_TRUE(
      wait_until([&] { return oskavel_rt_core::testing::threads_named("npu:0:0-1-") == own; }));

  // A run waits for its output on the device, which is then lost.
  w.sim().oskavel_sim_configure("timeout=1");
  const std::uint64_t started = w.sim().counter("tasks_started");
  auto waiting =
      std::async(std::launch::async, [&] { return runner->run_blocking(inputs_for(2)); });
  ASSERT_TRUE(wait_until([&] { return w.sim().counter("tasks_started") > started; }));
  w.sim().oskavel_sim_configure("lost=1");
  auto failed = waiting.get();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().to_string().find(lost), std::string::npos) << failed.error().to_string();
  EXPECT_TRUE(wait_until([&] {
    return w.sim().counter("devices_open") == 0 &&
           oskavel_rt_core::testing::threads_named("npu:0:0-1-") == 0;
  }));
  EXPECT_EQ(w.sim().counter("dram_live"), 0u);

  // Back, but given up: runs fail at once, a registration is refused.
  w.sim().oskavel_sim_configure("lost=0;timeout=0");
  for (float k : {3.0f, 4.0f}) {
    auto again = runner->run_blocking(inputs_for(k));
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().to_string().find(lost), std::string::npos) << again.error().to_string();
  }
  EXPECT_TRUE(w.run(runner->close()));
  auto refused = w.run(register_relu(*runtime, 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "runtime error: Fail to execute device operation: " + lost);

  // A new runtime opens the device afresh and serves.
  auto second = w.create();
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  auto fresh = w.run(register_relu(*second, 1));
  ASSERT_TRUE(fresh.has_value()) << fresh.error().to_string();
  auto served = Runner::create(std::move(*fresh), 0, w.rt->executor());
  auto out = served->run_blocking(inputs_for(5));
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  EXPECT_EQ(floats_of((*out)[0]), (std::vector<float>{0, 5, 0, 2}));
  EXPECT_TRUE(w.run(served->close()));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(w.run(runtime->shutdown()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, close_timeout());
  EXPECT_TRUE(w.run(second->shutdown()));
  EXPECT_EQ(w.sim().counter("devices_open"), 0u);
}

// Two devices, one lost for good: the session on both gives up the lost
// device's NPU threads (at most one run fails, with its text) and serves on
// the other; a new registration takes the other alone.
TEST(RealSessionTamrelChild, ALostDeviceLeavesTheOtherServing) {
  if (!oskavel_rt_core::testing::in_child()) GTEST_SKIP() << "runs in a child process";
  const std::string lost = "NPU Fatal error (error code: 19)";
  RealWorld w;
  auto config = parse_device_option(RuntimeConfig{}, "npu0pe0-1,npu1pe0-1");
  ASSERT_TRUE(config.has_value());
  auto runtime = w.create(*config);
  ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
  auto session = w.run(register_relu(*runtime, 2));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  auto runner = Runner::create(std::move(*session), 0, w.rt->executor());
  for (float k : {1.0f, 2.0f, 3.0f, 4.0f})
    ASSERT_TRUE(runner->run_blocking(inputs_for(k)).has_value());

  w.sim().oskavel_sim_configure("lost_node=npu0pe0-1");
  ASSERT_TRUE(wait_until([&] { return w.sim().counter("devices_open") == 1; }));
  int failures = 0;
  for (int i = 0; i < 12; ++i) {
    auto r = runner->run_blocking(inputs_for(static_cast<float>(i)));
    if (r) {
      EXPECT_EQ(floats_of((*r)[0]), (std::vector<float>{0, static_cast<float>(i), 0, 2}));
      continue;
    }
    ++failures;
    EXPECT_NE(r.error().to_string().find(lost), std::string::npos) << r.error().to_string();
  }
  // Each of the lost device's two threads fails at most its one run.
  EXPECT_LE(failures, 2);
  EXPECT_TRUE(w.run(runner->close()));

  auto next = w.run(register_relu(*runtime, 1));
  ASSERT_TRUE(next.has_value()) << next.error().to_string();
  auto second = Runner::create(std::move(*next), 0, w.rt->executor());
  auto out = second->run_blocking(inputs_for(7));
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  EXPECT_EQ(floats_of((*out)[0]), (std::vector<float>{0, 7, 0, 2}));
  EXPECT_TRUE(w.run(second->close()));
  EXPECT_TRUE(w.run(runtime->shutdown()));
  EXPECT_EQ(w.sim().counter("devices_open"), 0u);
}

TEST(RealSession, ALostDeviceLeavesTheOtherServingInAChildProcess) {
  auto root =
      std::filesystem::temp_directory_path() / ("oskavel-lost-device-" + std::to_string(getpid()));
  ASSERT_TRUE(platform_sim::build_device_tree(
      root, platform_sim::SimDeviceTree::of_arch(device_api::Arch::Tamrel, 2)));
  auto r =
      oskavel_rt_core::testing::run_child("RealSessionTamrelChild.ALostDeviceLeavesTheOtherServing",
                                          {{"OSKAVEL_HAL_PATH", OSKAVEL_TEST_SIM_HAL},
                                           {"OSKAVEL_SIM_HAL", "kind=tamrel;preset=tamrel"},
                                           {"OSKAVEL_DEVICE_ROOT", root.string()}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
  (void)platform_sim::remove_device_tree(root);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace oskavel_rt_core::session

#pragma GCC diagnostic pop
