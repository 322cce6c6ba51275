// Registrations through the coordinator on the simulated machine: admission
// and its failures (answered to that registration, devices released), the
// runtime a registration creates, the retrying call, registrations racing a
// shutdown, and the compile lines and spans.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/strand.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "oskavel-compiler/tests/bridge/standin.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_records.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/runtime/attempts.h"
#include "oskavel-rt-core/tests/coord/coord_fixture.h"
#include "oskavel-rt-core/tests/wait_until.h"

// g++ 12 at -O1 reports the sized operator delete of Asio's coroutine frames
// as mismatched with their operator new once both are inlined here (a false
// positive: the frame's own pair is used). For this file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace oskavel_rt_core {
namespace {

using testing::close_session;
using testing::CoordWorld;
using testing::echo;
using testing::index_of;
using testing::messages;
using testing::register_bytes;
using testing::send_event;

using testing::kCoordTarget;

TEST(Coordinator, AdmissionFailuresAnswerTheRegistrationAndFreeTheDevices) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime) << runtime.error().to_string();

  // The compiler refuses: answered, logged, the device free again.
  w.script->compile_fails = true;
  auto refused = w.run(register_bytes(*runtime));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "runtime error: Compilation error: Out of SRAM");
  EXPECT_GE(index_of(messages(*capture, kCoordTarget), "compilation failed, unloading npu:0:0-1"),
            0);
  // A failed compile reports no success.
  EXPECT_TRUE(std::ranges::none_of(messages(*capture, kCoordTarget), [](const std::string& l) {
    return l.find("the model compile is successful") != std::string::npos;
  }));

  // A fault inside the admission job fails only that registration.
  w.script->compile_fails = false;
  w.script->compile_throws = true;
  auto faulted = w.run(register_bytes(*runtime));
  ASSERT_FALSE(faulted);
  EXPECT_EQ(faulted.error().to_string(), "runtime error: Fatal error: stand-in compiler stopped");

  // The program cannot be loaded onto the device: the cause is the device
  // library's text alone, whatever number of workers asked for areas.
  w.script->compile_throws = false;
  for (const std::uint64_t workers : {1u, 2u}) {
    w.sim().oskavel_sim_fail("npu_program_binary", -5, 1);
    auto unloaded = w.run(register_bytes(*runtime, workers));
    ASSERT_FALSE(unloaded) << workers;
    EXPECT_EQ(unloaded.error().to_string(),
              "runtime error: Fail to execute device operation: fail to program the device "
              "(device: npu:0:0-1, code: -5)")
        << workers;
  }

  // The scheduler cannot start: answered, and the session's entry is gone
  // (the shutdown at the end would otherwise wait for it in vain).
  {
    auto refusing = driver::scheduler_starter_setting().override_with(
        [](driver::SchedulerStart) -> std::expected<void, DeviceAccessError> {
          return std::unexpected(
              DeviceAccessError::text(DeviceAccessError::Kind::FatalError, "no scheduler"));
        });
    auto unstarted = w.run(register_bytes(*runtime));
    ASSERT_FALSE(unstarted);
    EXPECT_EQ(unstarted.error().to_string(), "runtime error: Fatal error: no scheduler");
  }

  // The device was given back every time: a session still gets it.
  auto first = w.run(register_bytes(*runtime));
  ASSERT_TRUE(first) << first.error().to_string();
  // While it holds the only device, the next one gets none.
  auto second = w.run(register_bytes(*runtime));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "runtime error: No available device");
  // Once it has ended, the device is free again.
  EXPECT_TRUE(w.run(close_session(&*first)));
  auto third = w.run(register_bytes(*runtime));
  ASSERT_TRUE(third) << third.error().to_string();
  EXPECT_EQ(w.run(echo(&*third)), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

// A constant the device is loaded with lacks one of its parts: the program
// cannot be loaded (the device would read what the area last held), and
// that registration is answered with why.
TEST(Coordinator, AConstantWithoutBytesAddressOrDescriptorFailsItsRegistration) {
  struct Case {
    const char* what;
    bool bytes, address, descriptor;
    const char* text;
  };
  const Case cases[] = {
      {"no bytes", false, true, true, "runtime error: Fatal error: no entry found for key"},
      {"no address", true, false, true, "runtime error: Fatal error: invalid ENF: no address"},
      {"no descriptor", true, true, false, "runtime error: Fatal error: no entry found for key"},
      // Bytes are looked up first.
      {"nothing", false, false, false, "runtime error: Fatal error: no entry found for key"},
  };
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime) << runtime.error().to_string();
  for (const Case& c : cases) {
    auto entry = std::make_shared<dag::ModelEntry>();
    entry->dram_usage = 4096;
    entry->static_tensors = {5};
    if (c.bytes) entry->buffers.emplace(5, npu::HostBuffer::from_vec({1, 2, 3, 4}));
    if (c.address) entry->dram_addresses.emplace(5, 64);
    if (c.descriptor)
      entry->tensor_infos.emplace(5, dag::TensorInfo{npu_ir_common::UnlabeledShape{{1}},
                                                     npu_ir_common::ElementType::float32(), 4});
    auto [reply_tx, reply_rx] = channel::oneshot<driver::RegisterReply>();
    auto [request_tx, request_rx] = channel::bounded<driver::InferenceRequest>(1);
    auto [output_tx, output_rx] = channel::bounded<driver::OutputItem>(1);
    driver::AdmittedModel model;
    model.session_id = driver::SessionId::new_random();
    model.devices = {npu::DeviceId{0, npu::DeviceCores::fusion(0, 1)}};
    model.model = std::move(entry);
    model.models = std::make_shared<const driver::ModelMetadataList>();
    std::vector<npu::DeviceId> devices = model.devices;
    auto event = std::make_unique<driver::AdmittedEvent>(
        driver::AdmittedEvent{driver::SessionChannels{std::move(reply_tx), runtime->event_sender(),
                                                      std::move(request_rx), output_tx},
                              std::move(model), std::move(devices), SessionOptions{}});
    w.run(send_event(runtime->event_sender(),
                     driver::CoordinatorEvent::admitted_session(std::move(event))));
    auto reply = reply_rx.recv_for(std::chrono::seconds(5));
    ASSERT_TRUE(reply) << c.what;
    ASSERT_FALSE(*reply) << c.what;
    EXPECT_EQ(reply->error().to_string(), c.text) << c.what;
  }
  // The runtime serves on: a session still gets the device.
  auto served = w.run(register_bytes(*runtime));
  ASSERT_TRUE(served) << served.error().to_string();
  EXPECT_TRUE(w.run(close_session(&*served)));
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

TEST(Coordinator, SessionsThroughTheRetryingCall) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime);
  AttemptHooks hooks;
  hooks.create_compile_log = [] {
    return std::optional<std::filesystem::path>("/tmp/oskavel-compile.log");
  };
  SessionRequest queue{*runtime,
                       oskavel_compiler::ModelSource::from_bytes({1, 2}),
                       2,
                       std::nullopt,
                       std::nullopt,
                       true,
                       std::nullopt,
                       8};
  auto queued = w.run(register_with_retry(steady_retry_clock(), hooks, queue));
  ASSERT_TRUE(queued) << queued.error().to_string();
  EXPECT_EQ(queued->options.input_queue_size, 256u);
  EXPECT_EQ(queued->options.output_queue_size, 8u);
  EXPECT_EQ(queued->options.worker_num, 2u);
  EXPECT_EQ(queued->options.compiler_log_path, std::filesystem::path("/tmp/oskavel-compile.log"));
  EXPECT_TRUE(w.run(close_session(&*queued)));

  SessionRequest runner{*runtime, oskavel_compiler::ModelSource::from_bytes({1, 2})};
  auto ran = w.run(register_with_retry(steady_retry_clock(), {}, runner));
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_EQ(ran->options.input_queue_size, 16u);
  EXPECT_EQ(ran->options.output_queue_size, 16u);
  EXPECT_FALSE(ran->options.compiler_log_path);
  EXPECT_TRUE(w.run(runtime->shutdown()));
  EXPECT_GE(index_of(messages(*capture, "oskavel::runtime"),
                     "Saving the compilation log into /tmp/oskavel-compile.log"),
            0);
}

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_with(
    SessionOptions* options, oskavel_compiler::ModelSource model) {
  std::vector<oskavel_compiler::ModelSource> models{std::move(model)};
  co_return co_await Runtime::register_session(*options, std::move(models));
}

TEST(Coordinator, RegistrationCreatesAndKeepsItsRuntime) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  RuntimeConfig config;
  config.use_dedicated_thread = true;
  SessionOptions options;
  options.runtime = config;
  options.single_thread_npu_api = true;
  auto first = w.run(register_with(&options, oskavel_compiler::ModelSource::from_bytes({1})));
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(std::holds_alternative<Runtime>(options.runtime));
  const auto made = std::get<Runtime>(options.runtime).coordinator_handle();
  EXPECT_TRUE(made->drive_state->get() == driver::DriveState::Running);
  // The flag chose the single-thread NPU API for the runtime it created.
  EXPECT_EQ(std::get<Runtime>(options.runtime).build(), NpuApiBuild::SingleThread);
  EXPECT_GE(
      index_of(messages(*capture, kCoordTarget), "NpuApi (SingleThreadNpuApiImpl) has started.."),
      0);
  // A missing model file fails before anything reaches the coordinator; a
  // path that is not UTF-8 is printed as N/A.
  const struct {
    const char* path;
    const char* text;
  } missing_files[] = {
      {"/nonexistent/model.onnx",
       "fail to open /nonexistent/model.onnx: No such file or directory"},
      {"/nonexistent/bad\xff.onnx", "fail to open N/A: No such file or directory"},
  };
  for (const auto& row : missing_files) {
    auto missing =
        w.run(register_with(&options, oskavel_compiler::ModelSource::from_path(row.path)));
    ASSERT_FALSE(missing) << row.path;
    EXPECT_EQ(missing.error().to_string(), row.text);
  }
  EXPECT_EQ(std::get<Runtime>(options.runtime).coordinator_handle(), made);
  EXPECT_TRUE(w.run(std::get<Runtime>(options.runtime).shutdown()));
}

// A read job that fails by itself (here the file's storage cannot be had:
// the address space is limited, so in a child) fails that registration with
// the I/O error of its own text; the caller and the runtime go on. The
// child has one heap arena (each thread's own would take the room left), and
// its threads run before the limit is set (a thread's stack needs room too).
TEST(RegistrationReadChild, AFailedReadJobFailsOnlyItsRegistration) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime) << runtime.error().to_string();
  SessionOptions options;
  options.runtime = *runtime;
  auto warm = w.run(register_bytes(*runtime));
  ASSERT_TRUE(warm) << warm.error().to_string();
  EXPECT_TRUE(w.run(close_session(&*warm)));
  const auto path = std::filesystem::temp_directory_path() /
                    ("oskavel-large-model-" + std::to_string(getpid()) + ".onnx");
  std::ofstream(path).close();
  // Sparse (no disk used), and within the largest model file read.
  std::filesystem::resize_file(path, (std::uintmax_t{1} << 31) - 4096);
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  ASSERT_GT(pages, 0u);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
  // Room for what the registration allocates, not for the file.
  const rlimit tight{pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (1u << 30),
                     before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  auto failed = w.run(register_with(&options, oskavel_compiler::ModelSource::from_path(path)));
  ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
  std::filesystem::remove(path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, RuntimeErrorKind::Kind::IoError);
  EXPECT_EQ(failed.error().to_string(),
            "fail to open " + path.string() + ": background task failed");
  auto served = w.run(register_bytes(*runtime));
  ASSERT_TRUE(served) << served.error().to_string();
  EXPECT_TRUE(w.run(close_session(&*served)));
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

TEST(RegistrationRead, AFailedReadJobInAChildProcess) {
  auto r =
      testing::run_child("RegistrationReadChild.AFailedReadJobFailsOnlyItsRegistration",
                         {{"OSKAVEL_HAL_PATH", OSKAVEL_TEST_SIM_HAL}, {"MALLOC_ARENA_MAX", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

// Options naming no runtime: the first registration creates one with the
// default configuration (on the caller's asynchronous runtime) and stores it
// in the options; the next one is hosted by it; once it has stopped, a
// registration through the same options is refused.
TEST(Coordinator, RegistrationWithoutARuntimeCreatesOneAndKeepsIt) {
  CoordWorld w;
  SessionOptions options;
  ASSERT_TRUE(std::holds_alternative<std::monostate>(options.runtime));
  auto first = w.run(register_with(&options, oskavel_compiler::ModelSource::from_bytes({1})));
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(std::holds_alternative<Runtime>(options.runtime));
  Runtime made = std::get<Runtime>(options.runtime);
  // Its number comes from a counter of the process: other tests create
  // runtimes too.
  EXPECT_TRUE(made.config()->name.starts_with("Runtime-")) << made.config()->name;
  EXPECT_FALSE(made.config()->use_dedicated_thread);
  EXPECT_EQ(w.run(echo(&*first)), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(w.run(close_session(&*first)));

  auto second = w.run(register_with(&options, oskavel_compiler::ModelSource::from_bytes({1})));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(std::get<Runtime>(options.runtime).coordinator_handle(), made.coordinator_handle());
  EXPECT_TRUE(w.run(close_session(&*second)));

  EXPECT_TRUE(w.run(made.shutdown()));
  EXPECT_TRUE(w.run(made.shutdown()));  // already stopped: at once
  auto late = w.run(register_with(&options, oskavel_compiler::ModelSource::from_bytes({1})));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "runtime has been already terminated");
}

TEST(Coordinator, RegistrationInFlightDuringShutdownIsRefused) {
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime);
  w.script->compile_delay_ms = 200;
  auto pending = w.rt->spawn_future(register_bytes(*runtime));
  // Let the admission start, then stop the runtime under it.
  while (w.script->compiles == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(w.run(runtime->shutdown()));
  auto refused = pending.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "runtime has been already terminated");
}

asio::awaitable<std::string> register_and_close(Runtime runtime) {
  auto session = co_await register_bytes(runtime);
  if (!session) co_return session.error().to_string();
  co_await notify_close(session->shutdown_tx, driver::ShutdownSignal::Graceful);
  bool done = co_await wait_done(session->termination, close_timeout());
  co_return done ? std::string("served") : std::string("close timed out");
}

TEST(Coordinator, ConcurrentRegistrationsAndAShutdownAllGetAnAnswer) {
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime);
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 24; ++i) calls.push_back(w.rt->spawn_future(register_and_close(*runtime)));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(w.run(runtime->shutdown()));
  std::set<std::string> seen;
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    seen.insert(call.get());
  }
  for (const auto& outcome : seen)
    EXPECT_TRUE(outcome == "served" || outcome == "runtime error: No available device" ||
                outcome == "runtime has been already terminated")
        << outcome;
  EXPECT_EQ(runtime->coordinator_handle()->drive_state->get(), driver::DriveState::Stopped);
  // Every device was closed by the orderly stop.
  EXPECT_EQ(w.sim().counter("devices_open"), 0u);
}

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_batched(
    Runtime runtime, BatchConfig batch) {
  SessionOptions options;
  options.runtime = std::move(runtime);
  options.batch_config = batch;
  std::vector<oskavel_compiler::ModelSource> models{oskavel_compiler::ModelSource::from_bytes({1})};
  co_return co_await Runtime::register_session(options, std::move(models));
}

TEST(Coordinator, DynamicBatchSizeReachesTheModelEntry) {
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime);
  auto dynamic = w.run(register_batched(*runtime, BatchConfig::dynamic(4, std::nullopt)));
  ASSERT_TRUE(dynamic) << dynamic.error().to_string();
  EXPECT_EQ(dynamic->model->dynamic_batch_size, std::optional<std::uint64_t>(4));
  EXPECT_TRUE(w.run(close_session(&*dynamic)));
  auto fixed = w.run(register_batched(*runtime, BatchConfig::static_size(4)));
  ASSERT_TRUE(fixed) << fixed.error().to_string();
  EXPECT_FALSE(fixed->model->dynamic_batch_size);
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_two(Runtime runtime) {
  SessionOptions options;
  options.runtime = std::move(runtime);
  std::vector<oskavel_compiler::ModelSource> models{
      oskavel_compiler::ModelSource::from_bytes(std::vector<std::uint8_t>(1536, 1)),
      oskavel_compiler::ModelSource::from_bytes(std::vector<std::uint8_t>(900, 2))};
  co_return co_await Runtime::register_session(options, std::move(models));
}

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_relu(Runtime runtime) {
  SessionOptions options;
  options.runtime = std::move(runtime);
  auto registering = testing::register_model_file(std::move(options),
                                                  oskavel_compiler::testing::relu_model("relu"));
  co_return co_await std::move(registering);
}

asio::awaitable<std::string> registration_outcome(Runtime runtime) {
  auto registering = register_relu(std::move(runtime));
  auto registered = co_await std::move(registering);
  co_return registered ? "registered" : registered.error().to_string();
}

// The pid of the compiler child that recorded its compile request in `dir`;
// 0 while none has.
pid_t compiling_child(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name.ends_with("-compile.bin")) return std::stoi(name);
  }
  return 0;
}

// A registration cancelled while the compiler runs stops the compile: its
// child is killed and the device is free again long before the compile's
// time-out, given back as by any failed admission. A normal compile then
// admits the next registration.
TEST(Coordinator, ARegistrationCancelledWhileCompilingFreesItsDevice) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime);
  const auto dir =
      std::filesystem::temp_directory_path() / ("oskavel-compiles-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::optional<npu_utils::Setting<driver::Toolchain>::ScopedOverride> toolchain;
  // The compile would end only at its time-out, a minute away.
  toolchain.emplace(driver::toolchain_setting().override_with(testing::standin_toolchain(
      {{"OSKAVEL_STANDIN_FAULT_COMPILE", "hang"}, {"OSKAVEL_STANDIN_RECORD_DIR", dir.string()}},
      std::chrono::seconds(60))));

  auto strand = asio::make_strand(w.rt->executor());
  asio::cancellation_signal cancel;
  std::promise<std::string> outcome;
  asio::co_spawn(
      strand, registration_outcome(*runtime),
      asio::bind_cancellation_slot(
          cancel.slot(), [&](std::exception_ptr e, std::string registered) {
            try {
              if (e) std::rethrow_exception(e);
              outcome.set_value(std::move(registered));
            } catch (const std::system_error& x) {
              outcome.set_value(x.code() == asio::error::operation_aborted ? "aborted" : x.what());
            }
          }));
  pid_t child = 0;
  ASSERT_TRUE(wait_until([&] { return (child = compiling_child(dir)) != 0; }));
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto ending = outcome.get_future();
  ASSERT_EQ(ending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ending.get(), "aborted");

  // Well within the compile's minute: the child is gone, the device free.
  toolchain.reset();
  toolchain.emplace(driver::toolchain_setting().override_with(testing::standin_toolchain()));
  EXPECT_TRUE(wait_until([&] { return ::kill(child, 0) != 0 && errno == ESRCH; },
                         std::chrono::seconds(20)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto session = w.run(register_relu(*runtime));
  while (!session && session.error().to_string() == "runtime error: No available device" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    session = w.run(register_relu(*runtime));
  }
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->models->size(), 1u);
  EXPECT_EQ(w.run(echo(&*session)), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(w.run(runtime->shutdown()));
  EXPECT_GE(index_of(messages(*capture, kCoordTarget), "compilation failed, unloading npu:0:0-1"),
            0);
  std::filesystem::remove_all(dir);
}

std::string field_of(const oskavel_telemetry::CapturedSpan& span, std::string_view name) {
  for (const auto& [k, v] : span.fields)
    if (k == name) return v;
  return "<none>";
}

TEST(Coordinator, CompileLinesAndSpansOfARegistration) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime);
  auto session = w.run(register_two(*runtime));
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->models->size(), 2u);
  EXPECT_TRUE(w.run(close_session(&*session)));
  // One source read from a file: no count line, the file form.
  SessionOptions options;
  options.runtime = *runtime;
  auto from_file =
      w.run(testing::register_model_file(std::move(options), std::vector<std::uint8_t>(1536, 1)));
  ASSERT_TRUE(from_file) << from_file.error().to_string();
  EXPECT_TRUE(w.run(runtime->shutdown()));

  const std::string id = session->session_id.to_string();
  auto lines = messages(*capture, kCoordTarget);
  EXPECT_EQ(std::ranges::count_if(lines,
                                  [](const std::string& l) { return l.starts_with("Compiliing"); }),
            1);
  const auto file_line =
      index_of(lines, "[" + from_file->session_id.to_string() +
                          "] compiling the model (target: sim, 64dpes, file: " +
                          (std::filesystem::temp_directory_path() / "oskavel-model-").string());
  ASSERT_GE(file_line, 0);
  EXPECT_TRUE(lines[static_cast<std::size_t>(file_line)].ends_with(".onnx, size: 1.5 kiB)"))
      << lines[static_cast<std::size_t>(file_line)];
  const auto count = index_of(lines, "Compiliing 2 number of models");
  const auto first =
      index_of(lines, "[" + id + "] compiling the model (target: sim, 64dpes, size: 1.5 KB)");
  const auto second =
      index_of(lines, "[" + id + "] compiling the model (target: sim, 64dpes, size: 900 B)");
  const auto done = index_of(lines, "[" + id + "] the model compile is successful (took 0 secs)");
  EXPECT_GE(count, 0);
  EXPECT_LT(count, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, done);

  bool compile = false, registered = false;
  for (const auto& span : capture->closed_spans()) {
    if (span.name == "compile" && span.target == "telemetry") {
      compile = true;
      EXPECT_EQ(field_of(span, "npu_id"), "TAMREL");
      EXPECT_EQ(field_of(span, "hw_type"), "sim, 64dpes");
      EXPECT_EQ(field_of(span, "name"), "Compile");
      EXPECT_EQ(field_of(span, "cat"), "Runtime");
    }
    if (span.name == "register" && span.target == "telemetry" &&
        field_of(span, "sess_id") != from_file->session_id.to_string()) {
      registered = true;
      EXPECT_EQ(field_of(span, "sess_id"), id);
      EXPECT_EQ(field_of(span, "name"), "Register");
      EXPECT_EQ(field_of(span, "queue_size"), "16");
      EXPECT_EQ(field_of(span, "worker_num"), "1");
    }
  }
  EXPECT_TRUE(compile);
  EXPECT_TRUE(registered);
}
}  // namespace
}  // namespace oskavel_rt_core

#pragma GCC diagnostic pop
