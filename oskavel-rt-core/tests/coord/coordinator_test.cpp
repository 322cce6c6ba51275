// The coordinator's own life on the simulated machine: start-up lines and
// start-up failures, serving, the orderly and fatal stops, both hostings,
// a repeated shutdown, and the shutdown signal that is never lost.
#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/strand.hpp>

#include "oskavel-rt-core/src/build_info.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/bootstrap.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_records.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/tests/coord/coord_fixture.h"
#include "oskavel-rt-core/tests/wait_until.h"
#include "oskavel-telemetry/src/collector.h"
#include "platform-sim/device-tree/src/device_tree.h"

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

TEST(Coordinator, StartsServesAndStopsInOrder) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime) << runtime.error().to_string();
  const std::string& name = runtime->config()->name;
  // One version answer serves the check and the banner.
  EXPECT_EQ(w.script->version_asks, 1);

  auto session = w.run(register_bytes(*runtime));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_EQ(session->models->size(), 1u);
  EXPECT_EQ(session->models->front().input_ids.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Runtime>(session->options.runtime));
  EXPECT_EQ(w.run(echo(&*session)), (std::vector<std::uint8_t>{1, 2, 3}));

  EXPECT_TRUE(w.run(runtime->shutdown()));
  EXPECT_EQ(runtime->coordinator_handle()->drive_state->get(), driver::DriveState::Stopped);
  // A second shutdown finds the coordinator gone and answers at once.
  EXPECT_TRUE(w.run(runtime->shutdown()));
  auto late = w.run(register_bytes(*runtime));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "runtime has been already terminated");

  auto lines = messages(*capture, kCoordTarget);
  const auto banner = index_of(lines, full_version() + " bootstrapping ...");
  const auto compiler =
      index_of(lines, "Found oskavel-compiler (v0.10.0, rev: f8f05c8, built at: ");
  const auto libhal = index_of(lines, "Found libhal (type: sim, v0.10.1, rev: ");
  const auto detected = index_of(lines, "[" + name + "] detected 1 NPU device(s):");
  const auto listed = index_of(lines, "- [0] npu:0:0-1 (sim, ");
  const auto started = index_of(lines, "[" + name + "] started");
  const auto created = index_of(
      lines, "[" + name + "] created " + session->session_id.to_string() + " using npu:0:0-1");
  const auto threads = index_of(lines, "[" + name + "] created 1 NPU threads on npu:0:0-1 (DRAM: ");
  const auto terminated = index_of(lines, "[" + session->session_id.to_string() + "] terminated");
  const auto stopped = index_of(lines, "[" + name + "] stopped");
  EXPECT_GE(banner, 0);
  EXPECT_LT(banner, compiler);
  EXPECT_LT(compiler, libhal);
  EXPECT_LT(libhal, detected);
  EXPECT_LT(detected, listed);
  EXPECT_LT(listed, started);
  EXPECT_LT(started, created);
  EXPECT_LT(created, threads);
  EXPECT_LT(threads, terminated);
  EXPECT_LT(terminated, stopped);
  // The orderly stop closes the device before it reports the stop.
  auto all = messages(*capture);
  const auto closed = index_of(all, "NPU (npu:0:0-1) has been closed");
  EXPECT_GE(closed, 0);
  EXPECT_LT(closed, index_of(all, "[" + name + "] stopped"));
}

TEST(Coordinator, RepeatedShutdownIsAbsorbed) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime);
  auto session = w.run(register_bytes(*runtime));
  ASSERT_TRUE(session);
  w.run(send_event(runtime->event_sender(), driver::CoordinatorEvent::shutdown()));
  EXPECT_TRUE(w.run(runtime->shutdown()));
  auto lines = messages(*capture, kCoordTarget);
  EXPECT_GE(index_of(lines, "[" + runtime->config()->name + "] stopped"), 0);
  EXPECT_EQ(index_of(lines, "Runtime has stopped with an error"), -1);
}

TEST(Coordinator, FatalErrorEndsTheLoopWithoutTheOrderlyStop) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime);
  const std::string& name = runtime->config()->name;
  w.run(send_event(runtime->event_sender(), driver::CoordinatorEvent::fatal("broken: cause")));
  EXPECT_TRUE(
      w.run(wait_done(runtime->coordinator_handle()->termination, std::chrono::seconds(3))));
  EXPECT_EQ(runtime->coordinator_handle()->drive_state->get(), driver::DriveState::Stopped);
  auto lines = messages(*capture, kCoordTarget);
  EXPECT_GE(
      index_of(lines, "[" + name + "] EventLoop shutting down due to a FATAL ERROR: broken: cause"),
      0);
  EXPECT_EQ(index_of(lines, "[" + name + "] stopped"), -1);
  auto late = w.run(register_bytes(*runtime));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, RuntimeErrorKind::Kind::RuntimeTerminated);
}

TEST(Coordinator, DedicatedThreadFromAPlainThread) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  RuntimeConfig config;
  config.use_dedicated_thread = true;
  config.coordinator_blocking_threads = 1;
  auto runtime = Runtime::create(config);  // this thread runs no asynchronous runtime
  ASSERT_TRUE(runtime) << runtime.error().to_string();
  auto session = w.run(register_bytes(*runtime));
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(w.run(echo(&*session)), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(w.run(runtime->shutdown()));
  // The admission job ran on the coordinator's own pool.
  bool seen = false;
  for (const auto& e : capture->events())
    if (e.message.find("compiling the model") != std::string::npos) {
      seen = true;
      EXPECT_EQ(e.thread_name, runtime->config()->name + "::worker");
    }
  EXPECT_TRUE(seen);
}

// The private runtime's blocking pool never runs more jobs at once than
// `coordinator_blocking_threads`, on no more threads, however many wait.
TEST(Coordinator, DedicatedThreadBoundsItsBlockingThreads) {
  CoordWorld w;
  std::promise<async_runtime::AsyncRuntime*> seen;
  auto starting = driver::scheduler_starter_setting().override_with(
      [&seen, echo = testing::echo_scheduler()](driver::SchedulerStart s) {
        seen.set_value(s.runtime);
        return echo(std::move(s));
      });
  RuntimeConfig config;
  config.use_dedicated_thread = true;
  config.coordinator_blocking_threads = 2;
  auto runtime = Runtime::create(config);
  ASSERT_TRUE(runtime) << runtime.error().to_string();
  auto session = w.run(register_bytes(*runtime));
  ASSERT_TRUE(session) << session.error().to_string();
  async_runtime::AsyncRuntime* coordinator = seen.get_future().get();

  constexpr int kJobs = 8;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0}, peak{0}, done{0};
  for (int i = 0; i < kJobs; ++i)
    ASSERT_TRUE(coordinator->blocking_pool().submit([&] {
      const int now = running.fetch_add(1) + 1;
      int was = peak.load();
      while (now > was && !peak.compare_exchange_weak(was, now)) {
      }
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      running.fetch_sub(1);
      done.fetch_add(1);
    }));
  ASSERT_TRUE(wait_until([&] { return done.load() == kJobs; }));
  EXPECT_LE(peak.load(), 2);
  {
    std::lock_guard lock(mutex);
    EXPECT_LE(threads.size(), 2u);
  }
  EXPECT_TRUE(w.run(close_session(&*session)));
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

TEST(Coordinator, StartUpFailuresLeaveNothingRunning) {
  CoordWorld w;
  // Without a dedicated thread the caller must run an asynchronous runtime.
  auto plain = Runtime::create(RuntimeConfig{});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, RuntimeErrorKind::Kind::InvalidRuntimeConfig);
  EXPECT_EQ(w.sim().counter("devices_open"), 0u);

  // No compiler version: a failure with its text, the device closed again.
  w.script->version_fails = true;
  auto no_compiler = w.create();
  ASSERT_FALSE(no_compiler);
  EXPECT_EQ(no_compiler.error().to_string(),
            "runtime error: Fatal error: failed to receive compiler version");
  EXPECT_EQ(w.sim().counter("devices_open"), 0u);

  // Versions are checked before anything else.
  w.script->version_fails = false;
  w.script->incompatible = true;
  RuntimeConfig bad;
  bad.commit_batch_size = 25;
  auto incompatible = w.create(bad);
  ASSERT_FALSE(incompatible);
  EXPECT_EQ(incompatible.error().to_string(),
            "incompatible driver: >=1.3.0, <1.8.0 required, but 1.0.0 found");
  w.script->incompatible = false;

  // A broken library identity, met by the real version check or by the
  // coordinator's start-up: a failure with its text, nothing open.
  auto real_check = *driver::toolchain();
  real_check.check_compatibility = driver::Toolchain::real().check_compatibility;
  struct Broken {
    const char* knobs;
    bool real_check;
    const char* error;
  };
  const Broken cases[] = {
      {"type_text=\\xff", false, "runtime error: Fatal error: invalid UTF-8 encoding"},
      {"type_text=sim\\xc3", true, "runtime error: Fatal error: invalid UTF-8 encoding"},
      {"type_text=bogus", true, "runtime error: Fatal error: Unknown hal type: bogus"},
      {"version=0.10", true, "runtime error: Fatal error: invalid HAL version string"},
  };
  for (const Broken& c : cases) {
    w.sim().oskavel_sim_reset();
    ASSERT_EQ(w.sim().oskavel_sim_configure(c.knobs), 0) << c.knobs;
    std::optional<npu_utils::Setting<driver::Toolchain>::ScopedOverride> check;
    if (c.real_check) check.emplace(driver::toolchain_setting().override_with(real_check));
    auto broken = w.create();
    ASSERT_FALSE(broken) << c.knobs;
    EXPECT_EQ(broken.error().to_string(), c.error) << c.knobs;
    EXPECT_EQ(w.sim().counter("devices_open"), 0u) << c.knobs;
  }
}

// The listing reads a device's firmware only when it is logged: with INFO
// off a device whose firmware cannot be read still starts; with INFO on
// start-up fails with the read's cause and leaves nothing open.
TEST(Coordinator, FirmwareIsReadOnlyForALoggedListing) {
  CoordWorld w;
  std::filesystem::remove(w.root / "sys/class/npu_mgmt/npu0_mgmt/fw_version");
  struct Row {
    oskavel_telemetry::LevelFilter level;
    bool starts;
  };
  const Row rows[] = {
      {oskavel_telemetry::LevelFilter::Warn, true},
      {oskavel_telemetry::LevelFilter::Info, false},
  };
  // A failed start stops its device's API in the background, which may still
  // log after the row and the test end: the rows' collectors are never freed.
  static auto& collectors = *new std::vector<std::shared_ptr<oskavel_telemetry::Collector>>;
  for (const Row& row : rows) {
    auto capture = std::make_shared<oskavel_telemetry::CaptureLayer>();
    collectors.push_back(
        oskavel_telemetry::Collector::create({{capture, nullptr}},
                                             std::make_shared<const oskavel_telemetry::Filter>(
                                                 oskavel_telemetry::Filter::level(row.level)))
            .value());
    oskavel_telemetry::ProcessScopedDispatch dispatch{collectors.back()};
    auto runtime = w.create();
    EXPECT_EQ(runtime.has_value(), row.starts) << static_cast<int>(row.level);
    if (runtime) {
      EXPECT_TRUE(w.run(runtime->shutdown()));
    } else {
      EXPECT_TRUE(runtime.error().to_string().starts_with(
          "runtime error: Fatal error: fail to read the firmware version of npu:0:0-1: "))
          << runtime.error().to_string();
    }
    EXPECT_EQ(w.sim().counter("devices_open"), 0u);
  }
}

asio::awaitable<std::expected<Runtime, RuntimeErrorKind>> create_on_pool(
    async_runtime::AsyncRuntime* rt) {
  auto job = [] { return Runtime::create(RuntimeConfig{}); };
  auto creating = rt->spawn_blocking(std::move(job));
  co_return co_await std::move(creating);
}

TEST(Coordinator, CreatedFromABlockingPoolThread) {
  CoordWorld w;
  // The coordinator's task is made on a worker, not on the pool thread
  // that asked for it.
  auto runtime = w.run(create_on_pool(w.rt.get()));
  ASSERT_TRUE(runtime) << runtime.error().to_string();
  auto session = w.run(register_bytes(*runtime));
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(w.run(echo(&*session)), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(w.run(runtime->shutdown()));
}

// A scheduler that reads its shutdown channel only once released, and
// records the signals it then finds.
struct Stubborn {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<driver::ShutdownSignal> signals;
};

asio::awaitable<void> stubborn_loop(driver::SchedulerStart s, std::shared_ptr<Stubborn> state) {
  auto released = state->released;
  auto job = [released] { released.wait(); };
  auto waiting = s.runtime->spawn_blocking(std::move(job));
  co_await std::move(waiting);
  for (;;) {
    auto signal = co_await s.shutdown_rx.async_recv();
    if (!signal) break;
    bool immediate = *signal == driver::ShutdownSignal::Immediate;
    {
      std::lock_guard lock(state->mutex);
      state->signals.push_back(*signal);
    }
    if (immediate) break;
  }
  s.npu_threads.clear();
  auto sent =
      co_await s.coordinator_tx.async_send(driver::CoordinatorEvent::terminated(s.session_id));
  (void)sent;
}

TEST(Coordinator, ImmediateIsNeverLostBehindAPendingGraceful) {
  CoordWorld w;
  auto state = std::make_shared<Stubborn>();
  auto scheduler = driver::scheduler_starter_setting().override_with(
      [state](driver::SchedulerStart s) -> std::expected<void, DeviceAccessError> {
        auto* rt = s.runtime;
        rt->spawn(stubborn_loop(std::move(s), state), "stubborn scheduler");
        return {};
      });
  auto runtime = w.create();
  ASSERT_TRUE(runtime);
  auto session = w.run(register_bytes(*runtime));
  ASSERT_TRUE(session) << session.error().to_string();
  // A close's Graceful takes the one slot and is not read yet.
  w.run(notify_close(session->shutdown_tx, driver::ShutdownSignal::Graceful));
  auto stopping = w.rt->spawn_future(runtime->shutdown());
  while (runtime->coordinator_handle()->drive_state->get() != driver::DriveState::Stopping)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The coordinator is not held up by the full slot: it still answers.
  auto refused = w.run(register_bytes(*runtime));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "runtime has been already terminated");
  state->release.set_value();
  EXPECT_TRUE(stopping.get());
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->signals,
            (std::vector<driver::ShutdownSignal>{driver::ShutdownSignal::Graceful,
                                                 driver::ShutdownSignal::Immediate}));
}

// The runtime's own shutdown, from a caller that keeps the handle alive.
asio::awaitable<bool> shutdown_throwing(Runtime runtime) {
  auto stopping = runtime.shutdown();
  co_return co_await std::move(stopping);
}

// A caller that takes cancellation as values, not as exceptions.
asio::awaitable<bool> shutdown_without_throwing(Runtime runtime) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto stopping = runtime.shutdown();
  co_return co_await std::move(stopping);
}

// A registration as a yes or no, so that it fits beside the shutdowns.
asio::awaitable<bool> registered(Runtime runtime) {
  auto registering = register_bytes(std::move(runtime));
  auto session = co_await std::move(registering);
  co_return session.has_value();
}

// A shutdown or a registration cancelled while it waits for room in the
// coordinator's full channel never asked for anything: it ends at once as a
// cancelled wait (not as a terminated runtime), without the close's wait and
// its warning, whichever way its caller takes cancellation; the coordinator,
// once it reads again, still serves until a later shutdown stops it.
TEST(Coordinator, AShutdownOrRegistrationCancelledBeforeItWentOutAsksNothing) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  // A shutdown that waited would outlast every deadline below.
  auto long_close = close_timeout_setting().override_with(std::chrono::minutes(10));
  // The coordinator stalls while it starts the first session's scheduler.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> stalled{false};
  auto stalling = driver::scheduler_starter_setting().override_with(
      [&stalled, released, echo = testing::echo_scheduler()](driver::SchedulerStart s) {
        stalled = true;
        released.wait();
        return echo(std::move(s));
      });
  RuntimeConfig config;
  config.event_channel_capacity = 1;
  auto runtime = w.create(config);
  ASSERT_TRUE(runtime) << runtime.error().to_string();
  auto first = w.rt->spawn_future(register_bytes(*runtime));
  ASSERT_TRUE(wait_until([&] { return stalled.load(); }));
  // A second registration takes the channel's only place.
  auto second = w.rt->spawn_future(register_bytes(*runtime));
  ASSERT_TRUE(wait_until([&] { return runtime->event_sender().len() == 1; }));

  const std::pair<std::string_view, asio::awaitable<bool> (*)(Runtime)> callers[] = {
      {"throwing", &shutdown_throwing},
      {"taking values", &shutdown_without_throwing},
      {"registering", &registered},
  };
  std::vector<std::string> outcomes;
  // Alive until the end: a finished task may still let go of its slot.
  std::deque<asio::cancellation_signal> signals;
  std::deque<std::promise<std::string>> promises;
  for (const auto& [caller, start] : callers) {
    // The cancellation, queued behind the shutdown's start on one strand,
    // reaches it waiting for room.
    auto strand = asio::make_strand(w.rt->executor());
    asio::cancellation_signal& cancel = signals.emplace_back();
    std::promise<std::string>& outcome = promises.emplace_back();
    asio::co_spawn(
        strand, start(*runtime),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, bool ok) {
          try {
            if (e) std::rethrow_exception(e);
            outcome.set_value(ok ? "true" : "false");
          } catch (const std::system_error& x) {
            outcome.set_value(x.code() == asio::error::operation_aborted ? "aborted" : x.what());
          }
        }));
    asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
    auto ending = outcome.get_future();
    const bool answered = ending.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    outcomes.push_back(std::string(caller) + ": " + (answered ? ending.get() : "no answer"));
    if (!answered) break;
  }
  release.set_value();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"throwing: aborted", "taking values: aborted",
                                                "registering: aborted"}));
  EXPECT_EQ(index_of(messages(*capture), "fail to wait for shutdown"), -1);

  auto session = first.get();
  ASSERT_TRUE(session) << session.error().to_string();
  auto refused = second.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "runtime error: No available device");
  EXPECT_EQ(w.run(echo(&*session)), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(runtime->coordinator_handle()->drive_state->get(), driver::DriveState::Running);
  EXPECT_TRUE(w.run(runtime->shutdown()));
  EXPECT_EQ(index_of(messages(*capture), "fail to wait for shutdown"), -1);
}

asio::awaitable<std::expected<Runtime, RuntimeErrorKind>> create_with(RuntimeConfig config) {
  co_return Runtime::create(std::move(config));
}

// On a first-generation hardware library the devices are discovered from the
// selection, listed with their architecture, diagnosed at admission, and a
// session takes all of them.
TEST(CoordinatorTamrelChild, TwoDevicesDiscoveredDiagnosedAndReleased) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  auto config = parse_device_option(RuntimeConfig{}, "npu0pe0-1,npu1pe0-1");
  ASSERT_TRUE(config);
  auto runtime = w.run(create_with(*config));
  ASSERT_TRUE(runtime) << runtime.error().to_string();
  const std::string& name = runtime->config()->name;
  auto lines = messages(*capture, kCoordTarget);
  EXPECT_GE(index_of(lines, "Found libhal (type: tamrel, "), 0);
  EXPECT_GE(index_of(lines, "[" + name + "] detected 2 NPU device(s):"), 0);
  EXPECT_GE(index_of(lines, "- [0] npu:"), 0);
  EXPECT_GE(index_of(lines, "- [1] npu:"), 0);
  for (const auto& l : lines) {
    if (l.starts_with("- [")) {
      EXPECT_NE(l.find(" (tamrel, 64dpes, firmware: "), std::string::npos) << l;
    }
  }

  w.script->compile_fails = true;
  auto refused = w.run(register_bytes(*runtime));
  ASSERT_FALSE(refused);
  lines = messages(*capture, kCoordTarget);
  const auto unloading = index_of(lines, "compilation failed, unloading ");
  ASSERT_GE(unloading, 0);
  const std::string& line = lines[static_cast<std::size_t>(unloading)];
  EXPECT_TRUE(line == "compilation failed, unloading npu:0:0-1, npu:1:0-1" ||
              line == "compilation failed, unloading npu:1:0-1, npu:0:0-1")
      << line;

  w.script->compile_fails = false;
  auto session = w.run(register_bytes(*runtime));
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(w.run(echo(&*session)), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(w.run(runtime->shutdown()));
  EXPECT_EQ(w.sim().counter("devices_open"), 0u);
}

TEST(CoordinatorTamrel, InAChildProcess) {
  auto root =
      std::filesystem::temp_directory_path() / ("oskavel-coord-tamrel-" + std::to_string(getpid()));
  ASSERT_TRUE(platform_sim::build_device_tree(
      root, platform_sim::SimDeviceTree::of_arch(device_api::Arch::Tamrel, 2)));
  auto r = testing::run_child("CoordinatorTamrelChild.TwoDevicesDiscoveredDiagnosedAndReleased",
                              {{"OSKAVEL_HAL_PATH", OSKAVEL_TEST_SIM_HAL},
                               {"OSKAVEL_SIM_HAL", "kind=tamrel;preset=tamrel"},
                               {"OSKAVEL_DEVICE_ROOT", root.string()}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
  (void)platform_sim::remove_device_tree(root);
  std::filesystem::remove_all(root);
}

TEST(Coordinator, AnAdmittedSessionOnAnUnknownDeviceIsFatal) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  CoordWorld w;
  auto runtime = w.create();
  ASSERT_TRUE(runtime);
  const std::string& name = runtime->config()->name;
  auto [reply_tx, reply_rx] = channel::oneshot<driver::RegisterReply>();
  auto [request_tx, request_rx] = channel::bounded<driver::InferenceRequest>(1);
  auto [output_tx, output_rx] = channel::bounded<driver::OutputItem>(1);
  driver::AdmittedModel model;
  model.session_id = driver::SessionId::new_random();
  model.devices = {npu::DeviceId{7, npu::DeviceCores::single(0)}};
  model.model = std::make_shared<const dag::ModelEntry>();
  model.models = std::make_shared<const driver::ModelMetadataList>();
  std::vector<npu::DeviceId> devices = model.devices;
  auto event = std::make_unique<driver::AdmittedEvent>(
      driver::AdmittedEvent{driver::SessionChannels{std::move(reply_tx), runtime->event_sender(),
                                                    std::move(request_rx), output_tx},
                            std::move(model), std::move(devices), SessionOptions{}});
  w.run(send_event(runtime->event_sender(),
                   driver::CoordinatorEvent::admitted_session(std::move(event))));
  EXPECT_TRUE(
      w.run(wait_done(runtime->coordinator_handle()->termination, std::chrono::seconds(3))));
  // Nothing is replied: the requester sees its reply channel closed.
  auto reply = reply_rx.try_recv();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), channel::RecvError::Disconnected);
  auto lines = messages(*capture, kCoordTarget);
  EXPECT_GE(
      index_of(lines, "[" + name +
                          "] EventLoop shutting down due to a FATAL ERROR: Cannot find already "
                          "scheduled devices: Fatal error: npu:7:0 doesn't exist in "
                          "DeviceManager"),
      0);
  EXPECT_EQ(index_of(lines, "[" + name + "] stopped"), -1);
}
}  // namespace
}  // namespace oskavel_rt_core
