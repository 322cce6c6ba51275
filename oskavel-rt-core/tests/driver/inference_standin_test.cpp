// A model compiled by the stand-in compiler, run end to end: its task graph
// (an NPU task copying the inputs through device DRAM, then the sub-model on
// ONNX Runtime) walked by inference runs on the simulated device, both NPU
// API builds, with the answers checked against the model's function.
#include <gtest/gtest.h>

#include <cstring>

#include "npu-config/src/global_config.h"
#include "oskavel-compiler/src/api/compile.h"
#include "oskavel-compiler/tests/bridge/standin.h"
#include "oskavel-rt-core/src/dag/from_compiled_program.h"
#include "oskavel-rt-core/tests/driver/inference_fixture.h"

namespace oskavel_rt_core::testing {
namespace {

using oskavel_compiler::testing::compile_relu;

npu::HostBuffer floats(const std::vector<float>& f) {
  npu::HostBuffer b = npu::HostBuffer::alloc_aligned(f.size() * sizeof(float));
  std::memcpy(b.data(), f.data(), b.len());
  return b;
}

std::vector<float> floats_of(const npu::HostBuffer& b) {
  std::vector<float> f(b.len() / sizeof(float));
  std::memcpy(f.data(), b.data(), b.len());
  return f;
}

class StandinRunTest : public ::testing::TestWithParam<Build> {};

TEST_P(StandinRunTest, ReluOfTwoInputsThroughTheDeviceAndOnnxRuntime) {
  auto compiled = compile_relu(2, 5);
  auto built =
      dag::build_dag(0, npu_config::global_config(), dag::to_compiled_parts(compiled.program));
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  RunHarness h(GetParam(), "", /*calculator_double=*/false);
  h.load_graph(std::move(*built), 2);
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    const std::vector<float> x0 = {-1.5f, 2.0f, -3.0f, 4.25f, 0.5f * r};
    const std::vector<float> x1 = {7.0f, -0.0f, -8.5f, 1e-3f, -1e30f * r};
    std::vector<IndexedBuffer> inputs;
    inputs.emplace_back(0, floats(x0));
    inputs.emplace_back(1, floats(x1));
    auto answer = h.run_one(std::move(inputs));
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value()) << answer->error().error.to_string();
    const auto& outputs = (*answer)->outputs;
    ASSERT_EQ(outputs.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(outputs[k].first, 2u + k);
      const auto& in = k == 0 ? x0 : x1;
      std::vector<float> expected;
      for (float v : in) expected.push_back(std::max(v, 0.0f));
      EXPECT_EQ(floats_of(outputs[k].second), expected) << k;
    }
  }
  EXPECT_EQ(h.operand_slots_in_use(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, StandinRunTest,
                         ::testing::Values(Build::Threaded, Build::SingleThread),
                         [](const auto& info) { return build_name(info.param); });

}  // namespace
}  // namespace oskavel_rt_core::testing
