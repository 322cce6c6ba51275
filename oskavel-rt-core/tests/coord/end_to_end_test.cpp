// The whole path in a child process: the stand-in compiler found on PATH,
// the simulated library and device tree, the real coordinator, scheduler and
// inference run; a Relu model answers through its NPU copy step and its
// ONNX Runtime sub-model, and the runtime stops in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "oskavel-compiler/tests/bridge/standin.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/runtime/close.h"
#include "oskavel-rt-core/src/runtime/registered_session.h"
#include "oskavel-rt-core/src/runtime/runtime.h"
#include "oskavel-rt-core/tests/sim_fixture.h"
#include "oskavel-telemetry/src/capture.h"
#include "platform-sim/src/device_tree.h"

namespace oskavel_rt_core {
namespace {

std::vector<std::uint8_t> floats(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

struct Served {
  std::string error;
  std::vector<std::uint8_t> output;
  bool closed = false;
};

asio::awaitable<Served> serve(std::string model_path) {
  Served served;
  RuntimeConfig config;
  auto runtime = Runtime::create(config);
  if (!runtime) {
    served.error = runtime.error().to_string();
    co_return served;
  }
  SessionOptions options;
  options.runtime = *runtime;
  std::vector<oskavel_compiler::ModelSource> models{
      oskavel_compiler::ModelSource::from_path(model_path)};
  auto session = co_await Runtime::register_session(options, std::move(models));
  if (!session) {
    served.error = session.error().to_string();
    co_return served;
  }
  driver::InferenceRequest request;
  request.context = npu::HostBuffer::from_vec(std::vector<std::uint8_t>(8, 0));
  request.inputs.emplace_back(session->models->front().input_ids.at(0),
                              npu::HostBuffer::from_vec(floats({-1.5f, 2.0f, -3.0f, 4.25f})));
  request.reply_tx = session->output_tx;
  auto sent = co_await session->request_tx.async_send(std::move(request));
  if (!sent) {
    served.error = "request refused";
    co_return served;
  }
  auto answer = co_await session->output_rx.async_recv();
  if (!answer) {
    served.error = "no answer";
  } else if (!*answer) {
    served.error = answer->error().error.to_string();
  } else {
    auto bytes = (**answer).outputs.at(0).second.bytes();
    served.output.assign(bytes.begin(), bytes.end());
  }
  served.closed = co_await runtime->shutdown();
  co_return served;
}

TEST(EndToEndChild, ReluThroughTheDevicePath) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  const std::string model = std::getenv("OSKAVEL_TEST_MODEL");
  auto rt = async_runtime::AsyncRuntime::start({.name = "e2e", .worker_threads = 2});
  Served served = rt->block_on(serve(model));
  rt->shutdown();
  ASSERT_EQ(served.error, "");
  EXPECT_EQ(served.output, floats({0.0f, 2.0f, 0.0f, 4.25f}));
  EXPECT_TRUE(served.closed);
  std::vector<std::string> lines;
  for (const auto& e : capture->events()) lines.push_back(e.message);
  auto has = [&](std::string_view prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_TRUE(has("Found oskavel-compiler (v0.10.0, rev: f8f05c8, built at: "));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("the model compile is successful") != std::string::npos;
  }));
}

TEST(EndToEnd, StandInCompilerOnPath) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("oskavel-e2e-" + std::to_string(getpid()));
  ASSERT_TRUE(platform_sim::build_device_tree(
      dir, platform_sim::SimDeviceTree::of_arch(device_api::Arch::Tamrel, 1)));
  const auto model = dir / "relu.onnx";
  {
    auto bytes = oskavel_compiler::testing::relu_model("relu", 1, 4);
    std::ofstream out(model, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  const char* path = std::getenv("PATH");
  auto r = testing::run_child(
      "EndToEndChild.ReluThroughTheDevicePath",
      {{"OSKAVEL_HAL_PATH", OSKAVEL_TEST_SIM_HAL},
       {"OSKAVEL_DEVICE_ROOT", dir.string()},
       {"OSKAVEL_TEST_MODEL", model.string()},
       {"PATH", std::string(OSKAVEL_STANDIN_COMPILER_DIR) + ":" + (path ? path : "/usr/bin")}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
  (void)platform_sim::remove_device_tree(dir);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace oskavel_rt_core
