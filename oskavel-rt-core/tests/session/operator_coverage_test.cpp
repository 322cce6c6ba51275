// The coverage table on the whole stack: a program with one CPU task per
// row of the operator coverage table (each served kind at least once),
// registered with a runtime over the simulated device and run through the
// runner with 1 and 4 NPU threads; every output equals its row's expected
// bytes.
#include <gtest/gtest.h>

#include <thread>

#include "npu-config/src/presets.h"
#include "npu-executor-common/tests/support/coverage_rows.h"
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
using npu_executor::testing::coverage_rows;
using npu_executor::testing::CoverageRow;

// The rows a program can hold as CPU tasks.
const std::vector<CoverageRow>& cpu_rows() {
  static const std::vector<CoverageRow> rows = [] {
    std::vector<CoverageRow> out;
    for (const CoverageRow& row : coverage_rows())
      if (row.cpu_task) out.push_back(row);
    return out;
  }();
  return rows;
}

oskavel_compiler::BridgeResult<oskavel_compiler::CompiledModel> coverage_program(
    const oskavel_compiler::CompileParams& params,
    std::span<const oskavel_compiler::LoadedModel> models, std::stop_token) {
  const auto* chip =
      npu_config::Config::from_name(params.settings.target_npu.value_or(std::string("tamrel")));
  platform_sim::ProgramBuilder builder(*chip);
  std::uint64_t inputs = 0;
  for (const CoverageRow& row : cpu_rows()) {
    builder.add_cpu_operator({row.label, row.inputs, row.output, row.make});
    inputs += row.inputs.size();
  }
  return oskavel_compiler::assemble_compiled_model(builder.executable(), models, {inputs},
                                                   {cpu_rows().size()});
}

struct CoverageWorld : oskavel_rt_core::testing::DefaultStarter,
                       oskavel_rt_core::testing::CoordWorld {
  CoverageWorld() {
    auto toolchain = *driver::toolchain();
    toolchain.compile = coverage_program;
    toolchain_.emplace(driver::toolchain_setting().override_with(std::move(toolchain)));
    scheduler_.emplace(driver::scheduler_starter_setting().override_with(starter));
    // The closes must still succeed, within a bound a loaded machine keeps:
    // with the rows' CPU tasks these sessions are slow to end there (the
    // fixture's 3 s was passed once in about 130 runs with eight copies of
    // the tests on two cores).
    long_close_.emplace(close_timeout_setting().override_with(std::chrono::seconds(30)));
  }
  std::optional<npu_utils::Setting<driver::Toolchain>::ScopedOverride> toolchain_;
  std::optional<npu_utils::Setting<driver::SchedulerStarter>::ScopedOverride> scheduler_;
  std::optional<npu_utils::Setting<std::chrono::nanoseconds>::ScopedOverride> long_close_;
};

std::vector<HostBuffer> row_inputs() {
  std::vector<HostBuffer> in;
  for (const CoverageRow& row : cpu_rows())
    for (const auto& t : row.inputs) {
      const auto bytes = t.buffer().as_slice();
      in.push_back(HostBuffer::from_vec(std::vector<std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(bytes.data()),
          reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size())));
    }
  return in;
}

void expect_row_outputs(const RunResult& r) {
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const auto& rows = cpu_rows();
  ASSERT_EQ(r->size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto bytes = (*r)[i].bytes();
    const auto* expected = reinterpret_cast<const std::uint8_t*>(rows[i].expected.data());
    EXPECT_TRUE(
        std::equal(bytes.begin(), bytes.end(), expected, expected + rows[i].expected.size()))
        << rows[i].label;
  }
}

TEST(OperatorCoverage, EveryRowRunsAsACpuTaskOnTheSimulatedDevice) {
  for (std::uint64_t workers : {1u, 4u}) {
    CoverageWorld w;
    auto runtime = w.create();
    ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
    SessionOptions options;
    options.worker_num = workers;
    options.runtime = *runtime;
    std::vector<oskavel_compiler::ModelSource> models;
    models.push_back(oskavel_compiler::ModelSource::from_bytes({1, 2, 3, 4}));
    auto session = w.run(Runtime::register_session(options, std::move(models)));
    ASSERT_TRUE(session.has_value()) << session.error().to_string();
    auto runner = Runner::create(std::move(*session), 0, w.rt->executor());
    // As many callers as NPU threads, two runs each.
    std::vector<std::thread> callers;
    for (std::uint64_t c = 0; c < workers; ++c)
      callers.emplace_back([&] {
        for (int k = 0; k < 2; ++k) expect_row_outputs(runner->run_blocking(row_inputs()));
      });
    for (auto& t : callers) t.join();
    EXPECT_TRUE(w.run(runner->close()));
    EXPECT_TRUE(w.run(runtime->shutdown()));
  }
}

}  // namespace
}  // namespace oskavel_rt_core::session
