// Dynamic batching on the whole stack: a runtime whose coordinator compiles a
// small ONNX model (two Relu inputs of four floats) with the stand-in
// compiler child, admits it for a dynamically batched session (N = 4, each
// request one float per input) and serves it with the session scheduler and
// real inference runs. A queue sends six requests: a full batch of four,
// then two that the batch timer flushes; each answer holds its own share.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "oskavel-compiler/src/api/compile.h"
#include "oskavel-compiler/src/bridge/child_process.h"
#include "oskavel-compiler/tests/bridge/standin.h"
#include "oskavel-rt-core/src/driver/event_driven/sched.h"
#include "oskavel-rt-core/src/dynamic_batching/dynamic_batch_config.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-rt-core/tests/coord/coord_fixture.h"

namespace oskavel_rt_core::session {
namespace {

using namespace std::chrono_literals;
using npu::HostBuffer;
using Outcome = RecvOutcome<std::uint64_t>;

constexpr std::uint64_t kBatch = 4;  // the model's four floats: one per request

// The coordinator's world with the stand-in compiler child and the session
// scheduler as the coordinator starts it.
struct StackWorld : testing::CoordWorld {
  StackWorld() : CoordWorld(1) {
    toolchain_.emplace(
        driver::toolchain_setting().override_with(oskavel_rt_core::testing::standin_toolchain()));
    scheduler_.emplace(driver::scheduler_starter_setting().override_with(
        [](driver::SchedulerStart s) -> std::expected<void, DeviceAccessError> {
          std::optional<dynamic_batching::DynamicBatchConfig> batching;
          if (s.batch_config)
            batching =
                dynamic_batching::DynamicBatchConfig::from_session(*s.batch_config, *s.model);
          auto scheduler = driver::Scheduler::create(std::move(s.npu_threads), s.session_id,
                                                     std::move(s.coordinator_tx),
                                                     s.model->model_count, std::move(batching));
          s.runtime->spawn(driver::Scheduler::run(std::move(scheduler), std::move(s.request_rx),
                                                  s.config->scheduler_channel_capacity,
                                                  std::move(s.shutdown_rx)),
                           "scheduler");
          return {};
        }));
  }
  std::optional<npu_utils::Setting<driver::Toolchain>::ScopedOverride> toolchain_;
  std::optional<npu_utils::Setting<driver::SchedulerStarter>::ScopedOverride> scheduler_;
};

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_batched_relu(
    Runtime runtime) {
  SessionOptions options;
  options.runtime = std::move(runtime);
  options.batch_config = BatchConfig::dynamic(kBatch, std::chrono::milliseconds(20));
  auto model = oskavel_compiler::testing::relu_model("relu", 2, kBatch);
  auto registering =
      oskavel_rt_core::testing::register_model_file(std::move(options), std::move(model));
  co_return co_await std::move(registering);
}

HostBuffer one_float(float v) {
  std::vector<std::uint8_t> bytes(4);
  std::memcpy(bytes.data(), &v, 4);
  return HostBuffer::from_vec(std::move(bytes));
}

float float_of(const HostBuffer& b) {
  float v = 0;
  EXPECT_EQ(b.len(), 4u);
  if (b.len() == 4) std::memcpy(&v, b.data(), 4);
  return v;
}

TEST(SchedulerStack, DynamicBatchesOfOneFloatRequestsThroughTheWholeStack) {
  StackWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
  auto session = w.run(register_batched_relu(*runtime));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  auto [submitter, receiver] = make_queue(std::move(*session), 0);
  // Request i: x0 = i - 2.5 (negative for the first three), x1 = 2.5 - i.
  constexpr std::uint64_t kRequests = 6;
  for (std::uint64_t i = 0; i < kRequests; ++i) {
    std::vector<HostBuffer> in;
    in.push_back(one_float(static_cast<float>(i) - 2.5f));
    in.push_back(one_float(2.5f - static_cast<float>(i)));
    ASSERT_TRUE(submitter.submit_blocking(std::move(in), i).has_value());
  }
  std::map<std::uint64_t, std::pair<float, float>> answers;
  for (std::uint64_t n = 0; n < kRequests; ++n) {
    auto o = receiver.recv_blocking<std::uint64_t>(20s);
    ASSERT_EQ(o.kind, Outcome::Kind::Outputs) << (o.error ? o.error->to_string() : "");
    ASSERT_EQ(o.outputs.size(), 2u);
    answers[*o.context] = {float_of(o.outputs[0]), float_of(o.outputs[1])};
  }
  ASSERT_EQ(answers.size(), kRequests);
  for (std::uint64_t i = 0; i < kRequests; ++i) {
    const float x0 = static_cast<float>(i) - 2.5f;
    EXPECT_EQ(answers[i].first, x0 > 0 ? x0 : 0.0f) << "request " << i;
    EXPECT_EQ(answers[i].second, -x0 > 0 ? -x0 : 0.0f) << "request " << i;
  }
  // A request of the whole batch's size is refused before it is sent.
  std::vector<HostBuffer> whole;
  whole.push_back(HostBuffer::alloc_zeroed(4 * kBatch));
  whole.push_back(HostBuffer::alloc_zeroed(4 * kBatch));
  auto refused = submitter.submit_blocking(std::move(whole), std::uint64_t{99});
  ASSERT_FALSE(refused.has_value());

  EXPECT_TRUE(w.run(BasicSubmitter::close(std::move(submitter))));
  EXPECT_EQ(receiver.recv_blocking<std::uint64_t>(10s).kind, Outcome::Kind::Ended);
  EXPECT_TRUE(w.run(QueueReceiver::close(std::move(receiver))));
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

}  // namespace
}  // namespace oskavel_rt_core::session
