// Dynamic batching seen from the session objects, on the whole stack over
// the simulated machine: a builder program compiled for the session's batch
// size, a trivial CPU calculator (+1 per byte); each request carries one
// batch element and gets its own element back, with and without a batch
// time-out (a partial batch is flushed only by the time-out).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "npu-config/src/presets.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "oskavel-compiler/src/api/assembly.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-rt-core/tests/coord/coord_fixture.h"
#include "platform-sim/compiler/src/program_builder.h"

// g++ 12 at -O1 reports the sized operator delete of Asio's coroutine frames
// as mismatched with their operator new once both are inlined here (a false
// positive: the frame's own pair is used). For this file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace oskavel_rt_core::session {
namespace {

using npu::HostBuffer;
using Outcome = RecvOutcome<std::uint64_t>;

// Runs batching sessions from registration to shutdown and checks that no request is lost,
// answered twice or given another's data. BatchingWorld replaces the compile step with
// batched_program and the operator calculation with plus_one, so a request's fill byte decides
// both its answer and whether it fails. register_batched opens a session on the world's runtime,
// and the tests drive it through a submitter and receiver pair or a Runner. The context number
// submitted with a request comes back with its outcome and is what ties the two together. The
// world must outlive the runtime's work, since it holds the overrides.
constexpr std::uint64_t kElementBytes = 16;  // one f32[4] per request

// Sees the tensors of a whole batch at once, so one 0xFF byte in any element makes the call fail
// for every request in that batch. Output i is computed from input i, so the operator needs at
// least as many outputs as inputs.
npu_utils::Result<std::vector<npu_executor::OperatorOutput>> plus_one(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors,
    const npu_executor::OperatorContext&) {
  const auto* op = option.get_if<npu_ir::op::OnnxRuntime>();
  if (op == nullptr) return npu_utils::fail("one-to-one sub-models only");
  std::vector<npu_executor::OperatorOutput> outputs;
  for (std::size_t i = 0; i < op->inputs.size(); ++i) {
    auto in = tensors.get(op->inputs[i]);
    if (!in) return std::unexpected(in.error());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>((*in)->buffer().data());
    // A faulty element fails its whole batch.
    if (std::find(bytes, bytes + (*in)->buffer().len(), 0xFF) != bytes + (*in)->buffer().len())
      return npu_utils::fail("played fault");
    // The tensor is only readable here, so the result is built in a copy.
    std::vector<std::uint8_t> out(bytes, bytes + (*in)->buffer().len());
    // The sum is an int and is narrowed back to a byte. It cannot wrap, because 0xFF was rejected
    // above; the largest byte left, 0xFE, becomes 0xFF.
    for (auto& b : out) b = static_cast<std::uint8_t>(b + 1);
    outputs.push_back(
        {npu_ir_common::Buffer::from_vec(std::move(out)), op->outputs[i], std::nullopt});
  }
  return outputs;
}

// One sub-model x -> y over f32[batch, 4], batch from the compile settings.
oskavel_compiler::BridgeResult<oskavel_compiler::CompiledModel> batched_program(
    const oskavel_compiler::CompileParams& params,
    std::span<const oskavel_compiler::LoadedModel> models, std::stop_token) {
  const auto* chip =
      npu_config::Config::from_name(params.settings.target_npu.value_or(std::string("tamrel")));
  // Without a batch size in the settings the shape is {1, 4}, a single element. A batch size of 4
  // gives {4, 4}: 16 floats or 64 bytes, which is four elements of kElementBytes.
  std::uint64_t batch = params.settings.batch_size.value_or(1);
  platform_sim::ProgramBuilder builder(*chip);
  platform_sim::ExternalModel m;
  m.name = "m0";
  m.inputs.push_back({"x", {batch, 4}, npu_ir_common::ElementType::float32()});
  m.outputs.push_back({"y", {batch, 4}, npu_ir_common::ElementType::float32()});
  auto bytes = models[0].bytes();
  m.model.assign(bytes.begin(), bytes.end());
  builder.add_external_model(m);
  return oskavel_compiler::assemble_compiled_model(builder.executable(), models, {1}, {1});
}

// The members are destroyed before the bases, so the overrides go away before the CoordWorld part
// does. DefaultStarter comes first among the bases, and the starter is ready when the constructor
// body uses it.
struct BatchingWorld : oskavel_rt_core::testing::DefaultStarter,
                       oskavel_rt_core::testing::CoordWorld {
  BatchingWorld() {
    // Works on a copy of the current toolchain and replaces just its compile function, so its
    // other entries stay as they were.
    auto toolchain = *driver::toolchain();
    toolchain.compile = batched_program;
    toolchain_.emplace(driver::toolchain_setting().override_with(std::move(toolchain)));
    scheduler_.emplace(driver::scheduler_starter_setting().override_with(starter));
  }
  // These two are optional because their values are put together in the constructor body. The
  // calculator override needs no such preparation and is already in place when the body runs.
  std::optional<npu_utils::Setting<driver::Toolchain>::ScopedOverride> toolchain_;
  std::optional<npu_utils::Setting<driver::SchedulerStarter>::ScopedOverride> scheduler_;
  npu_utils::Setting<npu_executor::OperatorExecutor>::ScopedOverride calculator_ =
      npu_executor::operator_executor().override_with(plus_one);
};

// The arguments are taken by value so that they live in the coroutine's frame and survive its
// suspension; a caller may pass temporaries.
asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_batched(
    Runtime runtime, BatchConfig batch, std::uint64_t workers = 1) {
  SessionOptions options;
  options.worker_num = workers;
  options.batch_config = batch;
  // EachRequestGetsItsOwnElementBack submits up to 42 requests before it receives the first
  // answer, all on one thread. Queues of 64 leave room for that; much smaller ones could block the
  // submit loop with nobody reading.
  options.input_queue_size = 64;
  options.output_queue_size = 64;
  options.runtime = std::move(runtime);
  std::vector<oskavel_compiler::ModelSource> models;
  // The four bytes need not form a real model: batched_program only copies them into the
  // sub-model, and plus_one looks at the operator's tensors alone.
  models.push_back(oskavel_compiler::ModelSource::from_bytes({1, 2, 3, 4}));
  co_return co_await Runtime::register_session(options, std::move(models));
}

// All bytes of the element are equal, so checking any byte of the answer is telling. Passing 0xFF
// yields a request that plus_one refuses.
std::vector<HostBuffer> element(std::uint8_t v) {
  std::vector<HostBuffer> in;
  in.push_back(HostBuffer::from_vec(std::vector<std::uint8_t>(kElementBytes, v)));
  return in;
}

TEST(BatchingSession, EachRequestGetsItsOwnElementBack) {
  struct Case {
    BatchConfig batch;
    std::uint64_t requests;
  };
  // Without a time-out the request count must be a multiple of the batch size. Here 40 / 4 makes
  // ten full batches, whereas 42 would leave two requests unanswered and the receive loop would
  // run into its limit.
  const Case cases[] = {
      {BatchConfig::dynamic(4, std::nullopt), 40},                  // full batches only
      {BatchConfig::dynamic(4, std::chrono::milliseconds(5)), 42},  // the last two by time-out
      {BatchConfig::static_size(4), 10},                            // whole batches per request
  };
  for (const Case& c : cases) {
    BatchingWorld w;
    auto runtime = w.create();
    ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
    auto session = w.run(register_batched(*runtime, c.batch));
    ASSERT_TRUE(session.has_value()) << session.error().to_string();
    auto [submitter, receiver] = make_queue(std::move(*session), 0);
    bool per_element = c.batch.is_dynamic();
    // A dynamic session takes one element of 16 bytes per request and gathers the batch itself. A
    // static batch of 4 expects the caller to bring all of it, 4 * 16 = 64 bytes.
    std::uint64_t size = per_element ? kElementBytes : 4 * kElementBytes;
    ASSERT_EQ(submitter.tensor_metas().at(0).buffer_size, size);
    for (std::uint64_t i = 0; i < c.requests; ++i) {
      std::vector<HostBuffer> in;
      // The fill byte is the request number, at most 41, so it never reaches the failing 0xFF.
      // Request 7 must come back filled with 8.
      in.push_back(HostBuffer::from_vec(std::vector<std::uint8_t>(size, std::uint8_t(i))));
      ASSERT_TRUE(submitter.submit_blocking(std::move(in), i).has_value());
    }
    // Answers are matched by context and may arrive in any order. As many outcomes are read as
    // requests were sent, so if no context repeats, each request was answered exactly once.
    std::set<std::uint64_t> seen;
    for (std::uint64_t n = 0; n < c.requests; ++n) {
      auto o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(10));
      ASSERT_EQ(o.kind, Outcome::Kind::Outputs) << (o.error ? o.error->to_string() : "");
      ASSERT_EQ(o.outputs.size(), 1u);
      EXPECT_EQ(o.outputs[0].len(), size);
      EXPECT_EQ(o.outputs[0].bytes()[0], std::uint8_t(*o.context + 1));
      EXPECT_EQ(o.outputs[0].bytes()[size - 1], std::uint8_t(*o.context + 1));
      EXPECT_TRUE(seen.insert(*o.context).second);
    }
    EXPECT_TRUE(w.run(BasicSubmitter::close(std::move(submitter))));
    EXPECT_TRUE(w.run(QueueReceiver::close(std::move(receiver))));
    EXPECT_TRUE(w.run(runtime->shutdown()));
  }
}

// A calculation that fails answers its own request with the error's text;
// the session goes on serving the others.
TEST(BatchingSession, FailedRequestsCarryTheErrorText) {
  BatchingWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime.has_value());
  auto queue_session = w.run(register_batched(*runtime, BatchConfig::static_size(1)));
  ASSERT_TRUE(queue_session.has_value()) << queue_session.error().to_string();
  auto [submitter, receiver] = make_queue(std::move(*queue_session), 0);
  // Requests 1 and 4 are the ones with i % 3 == 1. The batch size is 1, so their faults cannot
  // spread to neighbouring requests.
  for (std::uint64_t i = 0; i < 6; ++i)
    ASSERT_TRUE(submitter.submit_blocking(element(i % 3 == 1 ? 0xFF : 1), i).has_value());
  std::set<std::uint64_t> failed;
  for (int n = 0; n < 6; ++n) {
    auto o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(10));
    // A failure must bring its context back as well, or the caller could not tell which request it
    // belongs to.
    ASSERT_TRUE(o.context.has_value());
    if (o.kind == Outcome::Kind::Failed) {
      EXPECT_NE(o.error->to_string().find("played fault"), std::string::npos)
          << o.error->to_string();
      failed.insert(*o.context);
    } else {
      ASSERT_EQ(o.kind, Outcome::Kind::Outputs);
    }
  }
  EXPECT_EQ(failed, (std::set<std::uint64_t>{1, 4}));
  EXPECT_TRUE(w.run(BasicSubmitter::close(std::move(submitter))));
  EXPECT_TRUE(w.run(QueueReceiver::close(std::move(receiver))));

  // Repeats the check on a second session of the same runtime, where the Runner hands the error
  // straight to the caller instead of through a receiver.
  auto runner_session = w.run(register_batched(*runtime, BatchConfig::static_size(1)));
  ASSERT_TRUE(runner_session.has_value()) << runner_session.error().to_string();
  auto runner = Runner::create(std::move(*runner_session), 0, w.rt->executor());
  auto bad = runner->run_blocking(element(0xFF));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().to_string().starts_with("runtime error: ")) << bad.error().to_string();
  EXPECT_NE(bad.error().to_string().find("played fault"), std::string::npos);
  // The same runner must still work after the failure: 2 + 1 gives 3.
  auto good = runner->run_blocking(element(2));
  ASSERT_TRUE(good.has_value()) << good.error().to_string();
  EXPECT_EQ(good->at(0).bytes()[0], 3);
  EXPECT_TRUE(w.run(runner->close()));
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

// Seeded stress on the whole stack: several submitters with random faults
// and batching, the submitter closed at a random point while the receiver
// reads on; accepted requests equal answers (outputs plus failures).
TEST(BatchingSession, SeededStressAcceptedEqualsAnswered) {
  // The base changes with every run, and the trace prints the seed of a failing round. Putting
  // that seed here repeats the random choices, though not the timing of the threads.
  const std::uint32_t base = std::random_device{}();
  for (std::uint32_t round = 0; round < 3; ++round) {
    const std::uint32_t seed = base + round;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    BatchingWorld w;
    auto runtime = w.create();
    ASSERT_TRUE(runtime.has_value());
    // The dynamic case needs its time-out, as the total number of requests is random and the last
    // batch may stay partial.
    BatchConfig batch = rng() % 2
                            ? BatchConfig::dynamic(1 + rng() % 4, std::chrono::milliseconds(1))
                            : BatchConfig::static_size(1);
    auto session = w.run(register_batched(*runtime, batch, 1 + rng() % 4));
    ASSERT_TRUE(session.has_value()) << session.error().to_string();
    auto [submitter, receiver] = make_queue(std::move(*session), 0);
    std::atomic<std::uint64_t> accepted{0}, faults{0};
    std::vector<std::thread> threads;
    // Between 20 and 79 requests per thread, so three threads can send up to 237. That is more
    // than the queues of 64 hold, and the receiver has to read while they submit.
    const int per_thread = 20 + rng() % 60;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t, s = &submitter] {
        std::mt19937 local(seed * 31 + t);
        for (int i = 0; i < per_thread; ++i) {
          bool fault = local() % 6 == 0;
          // The thread number fills the upper 32 bits and the index the lower ones, which keeps
          // contexts unique across threads: thread 2, request 5 is (2 << 32) | 5.
          std::uint64_t ctx = (std::uint64_t(t) << 32) | std::uint64_t(i);
          auto r = local() % 2 ? s->submit_blocking(element(fault ? 0xFF : 1), ctx)
                               : w.run(s->submit(element(fault ? 0xFF : 1), ctx));
          // A failed ASSERT leaves only this lambda, ending one submitter thread and not the test.
          // No submission may be refused here, because the close waits for these threads.
          ASSERT_TRUE(r.has_value());
          // Counted after the submit returns, so an answer can be read before its request is
          // counted. The totals are therefore compared only after the closer is joined.
          ++accepted;
          if (fault) ++faults;
        }
      });
    }
    // Closing moves the submitter away, so the threads that use it must be joined first. This runs
    // on its own thread because the test's thread has to keep receiving, or full queues would hold
    // the submitters up.
    std::thread closer([&, s = &submitter] {
      for (auto& t : threads) t.join();
      EXPECT_TRUE(w.run(BasicSubmitter::close(std::move(*s))));
    });
    std::uint64_t outputs = 0, failures = 0;
    std::set<std::uint64_t> seen;
    for (;;) {
      auto o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(20));
      ASSERT_NE(o.kind, Outcome::Kind::TimedOut);
      if (o.kind == Outcome::Kind::Ended) break;
      ASSERT_TRUE(o.context.has_value());
      EXPECT_TRUE(seen.insert(*o.context).second);
      (o.kind == Outcome::Kind::Outputs ? outputs : failures)++;
    }
    closer.join();
    EXPECT_EQ(outputs + failures, accepted.load());
    // A faulty element fails the batch it travels in.
    if (batch.is_dynamic())
      EXPECT_GE(failures, faults.load());
    else
      EXPECT_EQ(failures, faults.load());
    EXPECT_TRUE(w.run(QueueReceiver::close(std::move(receiver))));
    EXPECT_TRUE(w.run(runtime->shutdown()));
  }
}

}  // namespace
}  // namespace oskavel_rt_core::session

#pragma GCC diagnostic pop
