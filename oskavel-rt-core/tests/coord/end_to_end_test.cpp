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
#include "platform-sim/device-tree/src/device_tree.h"

// g++ 12 at -O1 reports the sized operator delete of Asio's coroutine frames
// as mismatched with their operator new once both are inlined here (a false
// positive: the frame's own pair is used). For this file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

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
  std::string fault;                      // the failing request's error text
  std::vector<std::uint8_t> after_fault;  // the next request's outputs
  std::vector<std::uint8_t> second_session;
  bool closed = false;
};

// One request; its outputs, or the failure's text.
asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> infer(
    RegisteredSession* session, std::vector<std::uint8_t> input) {
  driver::InferenceRequest request;
  request.context = npu::HostBuffer::from_vec(std::vector<std::uint8_t>(8, 0));
  request.inputs.emplace_back(session->models->front().input_ids.at(0),
                              npu::HostBuffer::from_vec(std::move(input)));
  request.reply_tx = session->output_tx;
  auto sent = co_await session->request_tx.async_send(std::move(request));
  if (!sent) co_return std::unexpected(std::string("request refused"));
  auto answer = co_await session->output_rx.async_recv();
  if (!answer) co_return std::unexpected(std::string("no answer"));
  if (!*answer) co_return std::unexpected(answer->error().error.to_string());
  auto bytes = (**answer).outputs.at(0).second.bytes();
  co_return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_path(
    Runtime runtime, std::string model_path) {
  SessionOptions options;
  options.runtime = std::move(runtime);
  std::vector<oskavel_compiler::ModelSource> models{
      oskavel_compiler::ModelSource::from_path(model_path)};
  co_return co_await Runtime::register_session(options, std::move(models));
}

asio::awaitable<Served> serve(std::string model_path) {
  Served served;
  auto runtime = Runtime::create(RuntimeConfig{});
  if (!runtime) {
    served.error = runtime.error().to_string();
    co_return served;
  }
  auto session = co_await register_path(*runtime, model_path);
  if (!session) {
    served.error = session.error().to_string();
    co_return served;
  }
  // Inputs are named first: g++ 12 mishandles temporaries in co_await.
  std::vector<std::uint8_t> x1 = floats({-1.5f, 2.0f, -3.0f, 4.25f});
  std::vector<std::uint8_t> x2 = floats({1, 2, 3, 4});
  std::vector<std::uint8_t> x3 = floats({-1, 1, -2, 2});
  std::vector<std::uint8_t> x4 = floats({5, -5, 6, -6});
  auto first = co_await infer(&*session, std::move(x1));
  if (!first) {
    served.error = first.error();
    co_return served;
  }
  served.output = *first;

  // A device fault fails that request with its text; the session goes on.
  auto& sim = testing::SimControls::get();
  sim.oskavel_sim_fail("npu_write_to_dram", -5, -1);
  sim.oskavel_sim_fail("npu_write_to_dram_vector", -5, -1);
  auto faulty = co_await infer(&*session, std::move(x2));
  sim.oskavel_sim_reset();
  served.fault = faulty ? std::string("no failure") : faulty.error();
  auto after = co_await infer(&*session, std::move(x3));
  if (after) served.after_fault = *after;

  // The session ends; a new registration gets the device and is served.
  co_await notify_close(session->shutdown_tx, driver::ShutdownSignal::Graceful);
  co_await wait_done(session->termination, close_timeout());
  auto second = co_await register_path(*runtime, model_path);
  if (second) {
    auto out = co_await infer(&*second, std::move(x4));
    if (out) served.second_session = *out;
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
  // The failing request carries the device's error text.
  EXPECT_TRUE(served.fault.starts_with("runtime error: Fail to execute device operation: "))
      << served.fault;
  EXPECT_NE(served.fault.find("failed to write to DRAM"), std::string::npos) << served.fault;
  EXPECT_EQ(served.after_fault, floats({0, 1, 0, 2}));
  EXPECT_EQ(served.second_session, floats({5, 0, 6, 0}));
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

#pragma GCC diagnostic pop
