// Dynamic batching seen from the session objects, on the whole stack over
// the simulated machine: a builder program compiled for the session's batch
// size, a trivial CPU calculator (+1 per byte); each request carries one
// batch element and gets its own element back, with and without a batch
// time-out (a partial batch is flushed only by the time-out).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "npu-config/src/presets.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "oskavel-compiler/src/api/assembly.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-rt-core/tests/coord/coord_fixture.h"
#include "platform-sim/src/program_builder.h"

namespace oskavel_rt_core::session {
namespace {

using npu::HostBuffer;
using Outcome = RecvOutcome<std::uint64_t>;

constexpr std::uint64_t kElementBytes = 16;  // one f32[4] per request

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
    std::vector<std::uint8_t> out(bytes, bytes + (*in)->buffer().len());
    for (auto& b : out) b = static_cast<std::uint8_t>(b + 1);
    outputs.push_back(
        {npu_ir_common::Buffer::from_vec(std::move(out)), op->outputs[i], std::nullopt});
  }
  return outputs;
}

// One sub-model x -> y over f32[batch, 4], batch from the compile settings.
oskavel_compiler::BridgeResult<oskavel_compiler::CompiledModel> batched_program(
    const oskavel_compiler::CompileParams& params,
    std::span<const oskavel_compiler::LoadedModel> models) {
  const auto* chip =
      npu_config::config_from_name(params.settings.target_npu.value_or(std::string("tamrel")));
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

struct DefaultStarter {
  driver::SchedulerStarter starter = *driver::scheduler_starter_setting().get();
};

struct BatchingWorld : DefaultStarter, testing::CoordWorld {
  BatchingWorld() {
    auto toolchain = *driver::toolchain();
    toolchain.compile = batched_program;
    toolchain_.emplace(driver::toolchain_setting().override_with(std::move(toolchain)));
    scheduler_.emplace(driver::scheduler_starter_setting().override_with(starter));
  }
  std::optional<npu_utils::Setting<driver::Toolchain>::ScopedOverride> toolchain_;
  std::optional<npu_utils::Setting<driver::SchedulerStarter>::ScopedOverride> scheduler_;
  npu_utils::Setting<npu_executor::OperatorExecutor>::ScopedOverride calculator_ =
      npu_executor::operator_executor().override_with(plus_one);
};

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_batched(
    Runtime runtime, BatchConfig batch) {
  SessionOptions options;
  options.batch_config = batch;
  options.input_queue_size = 64;
  options.output_queue_size = 64;
  options.runtime = std::move(runtime);
  std::vector<oskavel_compiler::ModelSource> models;
  models.push_back(oskavel_compiler::ModelSource::from_bytes({1, 2, 3, 4}));
  co_return co_await Runtime::register_session(options, std::move(models));
}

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
    std::uint64_t size = per_element ? kElementBytes : 4 * kElementBytes;
    ASSERT_EQ(submitter.tensor_metas().at(0).buffer_size, size);
    for (std::uint64_t i = 0; i < c.requests; ++i) {
      std::vector<HostBuffer> in;
      in.push_back(HostBuffer::from_vec(std::vector<std::uint8_t>(size, std::uint8_t(i))));
      ASSERT_TRUE(submitter.submit_blocking(std::move(in), i).has_value());
    }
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

}  // namespace
}  // namespace oskavel_rt_core::session
