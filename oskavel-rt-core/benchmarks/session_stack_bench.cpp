// The session objects on the whole stack over the simulated device: a
// runtime whose coordinator admits a builder program (a trivial CPU task, or
// an NPU copy through device DRAM before it) and serves it with the session
// scheduler and real inference runs. In one run: the synchronous run's p50
// and p99 against one cross-thread round trip on our channel and against the
// same CPU work called directly; queued throughput at 1 and 4 workers with
// up to 64 requests in flight; dynamic batching of 8 against none. Each also gives
// the process's CPU time and context switches per request. The synchronous
// run is also measured with the real operator executor, whose sub-model is a
// real ONNX model run by ONNX Runtime (as the Python module's benchmark does);
// the cases with that sub-model also give ONNX Runtime's own C Run of it in
// the same process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <thread>

#include "device-api/src/device_root.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "onnxrt/src/session.h"
#include "oskavel-rt-core/benchmarks/latency.h"
#include "oskavel-rt-core/benchmarks/stack_program.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/async_runtime/futex.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/toolchain.h"
#include "oskavel-rt-core/src/runtime/runtime.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "platform-sim/device-tree/src/device_tree.h"

namespace oskavel_rt_core::session {
namespace {

using Clock = std::chrono::steady_clock;
using npu::HostBuffer;

constexpr std::uint64_t kElements = bench::kStackElements;

// y = x + x over [1, 4] floats, serialised (ONNX IR 8, opset 13).
constexpr std::uint8_t kTwiceModel[] = {
    0x08, 0x08, 0x3a, 0x41, 0x0a, 0x0e, 0x0a, 0x01, 0x78, 0x0a, 0x01, 0x78, 0x12, 0x01, 0x79,
    0x22, 0x03, 0x41, 0x64, 0x64, 0x12, 0x05, 0x74, 0x77, 0x69, 0x63, 0x65, 0x5a, 0x13, 0x0a,
    0x01, 0x78, 0x12, 0x0e, 0x0a, 0x0c, 0x08, 0x01, 0x12, 0x08, 0x0a, 0x02, 0x08, 0x01, 0x0a,
    0x02, 0x08, 0x04, 0x62, 0x13, 0x0a, 0x01, 0x79, 0x12, 0x0e, 0x0a, 0x0c, 0x08, 0x01, 0x12,
    0x08, 0x0a, 0x02, 0x08, 0x01, 0x0a, 0x02, 0x08, 0x04, 0x42, 0x04, 0x0a, 0x00, 0x10, 0x0d};

using bench::channel_round_trip_p50_us;
using bench::percentile_us;
using bench::ProcessUsage;
using bench::set_per_request_usage;
using bench::sub_model_as_plus_one;

// A CPU task long enough that running it beside the runtime's worker, not
// on it, matters.
constexpr std::chrono::microseconds kSlowJob{100};

npu_utils::Result<std::vector<npu_executor::OperatorOutput>> slow_plus_one(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors,
    const npu_executor::OperatorContext& context) {
  const auto until = Clock::now() + kSlowJob;
  while (Clock::now() < until) {
  }
  return sub_model_as_plus_one(option, tensors, context);
}

// The mixed benchmark's long CPU sub-model: its model's bytes start with
// this one, and it takes kLongJob first (every other sub-model is trivial).
constexpr std::uint8_t kLongModelByte = 9;
constexpr std::chrono::microseconds kLongJob{300};

npu_utils::Result<std::vector<npu_executor::OperatorOutput>> long_plus_one_if_marked(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors,
    const npu_executor::OperatorContext& context) {
  if (const auto* op = option.get_if<npu_ir::op::OnnxRuntime>()) {
    auto model = tensors.get(op->model);
    if (model && (*model)->buffer().len() > 0 &&
        *reinterpret_cast<const std::uint8_t*>((*model)->buffer().data()) == kLongModelByte) {
      const auto until = Clock::now() + kLongJob;
      while (Clock::now() < until) {
      }
    }
  }
  return sub_model_as_plus_one(option, tensors, context);
}

enum class CpuWork { Trivial, Slow, LongIfMarked };

// A simulated device under its own root, the builder's programs, the trivial
// calculator (or the real executor with a real ONNX sub-model), a caller
// runtime and one runtime on it (or several, each on a device of its own).
class Stack {
 public:
  // `work`: what the calculator does besides the trivial sub-model;
  // `runtimes`: how many runtimes (coordinators) serve on the caller's.
  explicit Stack(bool onnx_runtime = false, std::size_t caller_workers = 4,
                 CpuWork work = CpuWork::Trivial, unsigned runtimes = 1)
      : onnx_runtime_(onnx_runtime),
        root_(std::filesystem::temp_directory_path() /
              ("oskavel-session-bench-" + std::to_string(getpid()))) {
    if (!platform_sim::build_device_tree(
            root_, platform_sim::SimDeviceTree::of_arch(device_api::Arch::Tamrel, runtimes)))
      throw std::runtime_error("device tree");
    root_guard_.emplace(
        device_api::device_root_setting().override_with(device_api::DeviceRoot::at(root_)));
    toolchain_guard_.emplace(driver::toolchain_setting().override_with(bench::stack_toolchain()));
    if (!onnx_runtime_)
      calculator_guard_.emplace(npu_executor::operator_executor().override_with(
          work == CpuWork::Slow           ? slow_plus_one
          : work == CpuWork::LongIfMarked ? long_plus_one_if_marked
                                          : sub_model_as_plus_one));
    rt = async_runtime::AsyncRuntime::start(
        {.name = "bench-caller", .worker_threads = caller_workers, .max_blocking_threads = 8});
    for (unsigned i = 0; i < runtimes; ++i) {
      // A session takes every free device of its runtime: one each.
      auto created = rt->block_on(
          create_runtime(runtimes == 1 ? std::string() : "npu" + std::to_string(i) + "pe0-1"));
      if (!created) throw std::runtime_error(created.error().to_string());
      runtime_list.push_back(std::move(*created));
    }
  }
  ~Stack() {
    for (auto& r : runtime_list) rt->block_on(r.shutdown());
    runtime_list.clear();
    rt->shutdown();
    (void)platform_sim::remove_device_tree(root_);
    std::filesystem::remove_all(root_);
  }

  // `model`: the trivial calculator's model bytes (ignored with the real
  // executor); `on`: which runtime serves the session.
  std::expected<RegisteredSession, RuntimeErrorKind> open(
      std::uint64_t workers, std::uint64_t queue, std::optional<BatchConfig> batch,
      std::vector<std::uint8_t> model = {1, 2, 3, 4}, std::size_t on = 0) {
    SessionOptions options;
    options.worker_num = workers;
    options.input_queue_size = queue;
    options.output_queue_size = queue;
    options.batch_config = batch;
    options.runtime = runtime_list.at(on);
    return rt->block_on(register_one(std::move(options), onnx_runtime_, std::move(model)));
  }

  std::shared_ptr<async_runtime::AsyncRuntime> rt;
  std::vector<Runtime> runtime_list;

 private:
  static asio::awaitable<std::expected<Runtime, RuntimeErrorKind>> create_runtime(
      std::string devices) {
    if (devices.empty()) co_return Runtime::create(RuntimeConfig{});
    RuntimeConfig config = CO_TRY(parse_device_option(RuntimeConfig{}, devices));
    co_return Runtime::create(std::move(config));
  }
  static asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_one(
      SessionOptions options, bool onnx_runtime, std::vector<std::uint8_t> model) {
    std::vector<oskavel_compiler::ModelSource> models;
    models.push_back(oskavel_compiler::ModelSource::from_bytes(
        onnx_runtime ? std::vector<std::uint8_t>(std::begin(kTwiceModel), std::end(kTwiceModel))
                     : std::move(model)));
    co_return co_await Runtime::register_session(options, std::move(models));
  }

  bool onnx_runtime_;
  std::filesystem::path root_;
  std::optional<npu_utils::Setting<device_api::DeviceRoot>::ScopedOverride> root_guard_;
  std::optional<npu_utils::Setting<driver::Toolchain>::ScopedOverride> toolchain_guard_;
  std::optional<npu_utils::Setting<npu_executor::OperatorExecutor>::ScopedOverride>
      calculator_guard_;
};

std::vector<HostBuffer> one_input() {
  std::vector<HostBuffer> v;
  v.push_back(HostBuffer::from_vec(std::vector<std::uint8_t>(kElements * 4, 7)));
  return v;
}

// One blocking run of one input an iteration, each timed (ns); a failed run
// ends the benchmark with its error.
std::vector<double> timed_blocking_runs(benchmark::State& state, Runner& runner) {
  std::vector<double> ns;
  ns.reserve(state.max_iterations);
  for (auto _ : state) {
    auto inputs = one_input();
    auto t0 = Clock::now();
    auto r = runner.run_blocking(std::move(inputs));
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
  }
  return ns;
}

// The direct work of one inference: the calculator (or the real executor
// with its sub-model built once) on one input.
double direct_work_ns(bool onnx_runtime) {
  npu_ir::op::OnnxRuntime op;
  op.inputs = {npu_ir_common::TensorIndex{0}};
  op.outputs = {npu_ir_common::TensorIndex{1}};
  op.model = npu_ir_common::TensorIndex{2};
  npu_ir_common::TensorMap tensors;
  auto t = npu_ir_common::Tensor::create(
      npu_ir_common::UnlabeledShape{{1, kElements}}, npu_ir_common::ElementType::float32(),
      npu_ir_common::Buffer::from_vec(std::vector<std::uint8_t>(16, 7)));
  tensors.insert(npu_ir_common::TensorIndex{0}, std::move(*t));
  auto model = npu_ir_common::Tensor::create(
      npu_ir_common::UnlabeledShape{{sizeof kTwiceModel}}, npu_ir_common::ElementType::boolean(),
      npu_ir_common::Buffer::from_vec(
          std::vector<std::uint8_t>(std::begin(kTwiceModel), std::end(kTwiceModel))));
  tensors.insert(npu_ir_common::TensorIndex{2}, std::move(*model));
  tensors.insert(npu_ir_common::TensorIndex{1}, npu_ir_common::Tensor::without_buffer(
                                                    npu_ir_common::UnlabeledShape{{1, kElements}},
                                                    npu_ir_common::ElementType::float32()));
  npu_ir::OperatorOption option(op);
  npu_executor::SubModelCache cache;
  const npu_executor::OperatorContext context{.sub_models = &cache};
  auto work = [&] {
    return onnx_runtime ? npu_executor::execute_operator(option, tensors, context)
                        : sub_model_as_plus_one(option, tensors, context);
  };
  if (auto first = work(); !first) {
    std::fprintf(stderr, "direct work failed: %s\n", first.error().to_string().c_str());
    return 0;
  }
  constexpr int kReps = 20000;
  auto t0 = Clock::now();
  for (int i = 0; i < kReps; ++i) {
    auto out = work();
    benchmark::DoNotOptimize(out);
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kReps;
}

// ONNX Runtime's own C Run of the sub-model (one thread, values over the
// caller's bytes), its p50 in microseconds, or 0 when it cannot run. The
// machine puts a process in a slow or a fast state (this p50 differs by
// about 2x between processes): a rate is read beside its process's figure.
double c_run_p50_us() {
  auto env = onnxrt::OrtSharedEnv::create(3, "");
  if (!env) return 0;
  (*env)->disable_telemetry_events();
  auto options = onnxrt::OrtSessionOptions::create();
  if (!options.set_intra_op_threads(1)) return 0;
  auto session =
      onnxrt::OrtSession::from_bytes(*env, std::as_bytes(std::span(kTwiceModel)), options);
  if (!session) return 0;
  std::vector<float> x(kElements, 1.0f);
  const std::vector<std::int64_t> dims = {1, static_cast<std::int64_t>(kElements)};
  const char* in_name = "x";
  const char* out_name = "y";
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  constexpr int kReps = 20000;
  std::vector<double> ns;
  ns.reserve(kReps);
  for (int i = 0; i < kReps; ++i) {
    const auto t0 = Clock::now();
    auto in = onnxrt::OrtValue::over_bytes(memory, x.data(), x.size() * sizeof(float), dims,
                                           onnxrt::ElementCode<float>::value);
    if (!in) return 0;
    onnxrt::OrtValue out[1];
    if (!session->run(std::span(&in_name, 1), std::span(&*in, 1), std::span(&out_name, 1), out))
      return 0;
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  return percentile_us(ns, 0.5);
}

// Argument: 0 the trivial CPU task alone, 1 an NPU copy before it, 2 an NPU
// copy before the real executor's ONNX Runtime sub-model.
void BM_StackSyncRun(benchmark::State& state) {
  bench::set_npu_step(state.range(0) != 0);
  double round_trip = channel_round_trip_p50_us(20000);
  Stack stack(state.range(0) == 2);
  auto session = stack.open(1, 16, std::nullopt);
  if (!session) {
    state.SkipWithError(session.error().to_string().c_str());
    return;
  }
  auto runner = Runner::create(std::move(*session), 0, stack.rt->executor());
  const ProcessUsage usage = ProcessUsage::now();
  std::vector<double> ns = timed_blocking_runs(state, *runner);
  set_per_request_usage(state, usage);
  double p50 = percentile_us(ns, 0.5);
  double p99 = percentile_us(ns, 0.99);
  state.counters["round_trip_p50_us"] = round_trip;
  state.counters["direct_us"] = direct_work_ns(state.range(0) == 2) / 1000.0;
  if (state.range(0) == 2) state.counters["c_run_us"] = c_run_p50_us();
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["p50_in_round_trips"] = p50 / round_trip;
  state.counters["p99_over_p50"] = p99 / p50;
  stack.rt->block_on(runner->close());
}

// Room for requests in flight, taken by the feeder, given back by the
// receiver. A feeder that finds none parks at once and is woken only when
// `refill` places are free again: neither side spins or makes a system call
// for each request, as a user keeping a window of requests full would not.
// (std::counting_semaphore yields in a loop before it parks, and its
// release wakes a parked taker each time: a system call on each side for
// every request, counted in the CPU time a request.)
class Room {
 public:
  Room(std::uint32_t places, std::uint32_t refill) : word_(places), refill_(refill) {}

  void take() {
    std::uint32_t v = word_.load(std::memory_order_acquire);
    for (;;) {
      if ((v & ~kParked) != 0) {
        if (word_.compare_exchange_weak(v, (v - 1) & ~kParked, std::memory_order_acquire)) return;
        continue;
      }
      if (v != kParked && !word_.compare_exchange_weak(v, kParked, std::memory_order_relaxed))
        continue;
      async_runtime::futex_wait(word_, kParked);
      v = word_.load(std::memory_order_acquire);
    }
  }
  void give(std::uint32_t n = 1) {
    std::uint32_t v = word_.fetch_add(n, std::memory_order_release) + n;
    if ((v & kParked) == 0 || (v & ~kParked) < refill_) return;
    word_.fetch_and(~kParked, std::memory_order_relaxed);
    async_runtime::futex_wake(word_);
  }
  // Lets a parked feeder out whatever is free.
  void open() { give(refill_); }

 private:
  static constexpr std::uint32_t kParked = 1u << 31;
  std::atomic<std::uint32_t> word_;
  const std::uint32_t refill_;
};

// Requests per second with up to 64 in flight: a feeder thread submits, the
// benchmark thread receives. Arguments: workers, dynamic batch size (0:
// none), the work as in BM_StackSyncRun (0 the trivial CPU task alone, 1 an
// NPU copy before it, 2 an NPU copy before the real executor's ONNX Runtime
// sub-model).
// `caller_workers`: the runtime's workers; `work` 3 is an NPU copy before a
// trivial CPU task of kSlowJob.
void queue_throughput(benchmark::State& state, std::uint64_t workers, std::uint64_t batch,
                      std::int64_t work, std::size_t caller_workers) {
  bench::set_npu_step(work != 0);
  constexpr std::uint64_t kInFlight = 64;
  Stack stack(work == 2, caller_workers, work == 3 ? CpuWork::Slow : CpuWork::Trivial);
  std::optional<BatchConfig> batch_config;
  if (batch > 0) batch_config = BatchConfig::dynamic(batch, std::chrono::milliseconds(1));
  auto session = stack.open(workers, kInFlight, batch_config);
  if (!session) {
    state.SkipWithError(session.error().to_string().c_str());
    return;
  }
  auto [submitter, receiver] = make_queue(std::move(*session), 0);
  // The feeder parks while there is no room (between 56 and 64 in flight):
  // the process's CPU time per request is the runtime's, not the feeder's.
  Room room(kInFlight, 8);
  std::atomic<bool> stop{false};
  std::thread feeder([&, s = &submitter] {
    for (std::uint64_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      room.take();
      if (stop.load(std::memory_order_relaxed)) return;
      if (!s->submit_blocking(one_input(), i)) return;
    }
  });
  const ProcessUsage usage = ProcessUsage::now();
  for (auto _ : state) {
    // Long enough for a first answer under callgrind (the sub-model's first
    // build there takes over ten seconds).
    auto o = receiver.recv_blocking<std::uint64_t>(std::chrono::seconds(120));
    if (o.kind != RecvOutcome<std::uint64_t>::Kind::Outputs) {
      state.SkipWithError(o.error ? o.error->to_string().c_str() : "no outputs");
      break;
    }
    room.give();
  }
  set_per_request_usage(state, usage);
  stop = true;
  room.open();
  state.SetItemsProcessed(state.iterations());
  if (work == 2) state.counters["c_run_us"] = c_run_p50_us();
  auto closed = stack.rt->spawn_future(QueueReceiver::close(std::move(receiver)));
  feeder.join();
  closed.get();
  stack.rt->block_on(BasicSubmitter::close(std::move(submitter)));
}

void BM_StackQueue(benchmark::State& state) {
  queue_throughput(state, static_cast<std::uint64_t>(state.range(0)),
                   static_cast<std::uint64_t>(state.range(1)), state.range(2), 4);
}

// The same on a runtime of one worker (a dedicated thread's): arguments the
// NPU workers and the work (as in BM_StackQueue, 3 an NPU copy before a
// trivial CPU task of kSlowJob).
void BM_StackQueueOneWorker(benchmark::State& state) {
  queue_throughput(state, static_cast<std::uint64_t>(state.range(0)), 0, state.range(1), 1);
}

// A runtime of one worker (as a dedicated thread's) serving two sessions,
// each through a runtime (coordinator) of its own: one kept busy with a long CPU sub-model
// (kLongJob, up to 64 requests in flight from a feeder, answers taken by another thread), and a
// latency-sensitive one whose synchronous runs are timed: an NPU copy (a
// device completion) before a trivial CPU task, with dynamic batching or
// none. One run never fills a batch, so with batching every run waits for
// the batch's deadline. Arguments: the batch size (0: none), whether the busy
// session runs (0: the latency-sensitive session alone, the baseline).
// Counters: the timed runs' p50 and p99 (with batching also the p99 over the
// deadline), the busy session's answers a second.
void BM_StackMixedOneWorker(benchmark::State& state) {
  bench::set_npu_step(true);
  const auto batch = static_cast<std::uint64_t>(state.range(0));
  const bool busy = state.range(1) != 0;
  constexpr std::uint64_t kInFlight = 64;
  constexpr std::chrono::milliseconds kDeadline{1};
  Stack stack(false, 1, CpuWork::LongIfMarked, 2);
  auto long_session = stack.open(1, kInFlight, std::nullopt, {kLongModelByte, 2, 3, 4}, 0);
  if (!long_session) {
    state.SkipWithError(long_session.error().to_string().c_str());
    return;
  }
  std::optional<BatchConfig> batch_config;
  if (batch > 0) batch_config = BatchConfig::dynamic(batch, kDeadline);
  auto quick = stack.open(1, 16, batch_config, {1, 2, 3, 4}, 1);
  if (!quick) {
    state.SkipWithError(quick.error().to_string().c_str());
    return;
  }
  auto [submitter, receiver] = make_queue(std::move(*long_session), 0);
  Room room(kInFlight, 8);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> answered{0};
  std::thread feeder([&, s = &submitter] {
    for (std::uint64_t i = 0; busy && !stop.load(std::memory_order_relaxed); ++i) {
      room.take();
      if (stop.load(std::memory_order_relaxed)) return;
      if (!s->submit_blocking(one_input(), i)) return;
    }
  });
  std::thread taker([&, r = &receiver] {
    while (!stop.load(std::memory_order_relaxed)) {
      auto o = r->recv_blocking<std::uint64_t>(std::chrono::milliseconds(50));
      if (o.kind == RecvOutcome<std::uint64_t>::Kind::TimedOut) continue;
      if (o.kind != RecvOutcome<std::uint64_t>::Kind::Outputs) return;
      answered.fetch_add(1, std::memory_order_relaxed);
      room.give();
    }
  });
  auto runner = Runner::create(std::move(*quick), 0, stack.rt->executor());
  // The busy session runs at its pace before the timing starts.
  const auto warm_until = Clock::now() + std::chrono::seconds(5);
  while (busy && answered.load() < 200 && Clock::now() < warm_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::uint64_t answered_before = answered.load();
  const auto started = Clock::now();
  std::vector<double> ns = timed_blocking_runs(state, *runner);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const double busy_rate = static_cast<double>(answered.load() - answered_before) / seconds;
  stop = true;
  room.open();
  feeder.join();
  taker.join();
  const double p50 = percentile_us(ns, 0.5);
  const double p99 = percentile_us(ns, 0.99);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  if (batch > 0)
    state.counters["p99_over_deadline_us"] =
        p99 - std::chrono::duration<double, std::micro>(kDeadline).count();
  state.counters["busy_answers_per_s"] = busy_rate;
  stack.rt->block_on(runner->close());
  stack.rt->block_on(QueueReceiver::close(std::move(receiver)));
  stack.rt->block_on(BasicSubmitter::close(std::move(submitter)));
}

BENCHMARK(BM_StackSyncRun)->Arg(0)->Arg(1)->Arg(2)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_StackQueue)
    ->Args({1, 0, 0})
    ->Args({4, 0, 0})
    ->Args({4, 8, 0})
    ->Args({1, 0, 1})
    ->Args({4, 0, 1})
    ->Args({1, 0, 2})
    ->Args({4, 0, 2})
    ->UseRealTime();
BENCHMARK(BM_StackQueueOneWorker)
    ->Args({1, 2})
    ->Args({4, 2})
    ->Args({1, 3})
    ->Args({4, 3})
    ->UseRealTime();
BENCHMARK(BM_StackMixedOneWorker)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Iterations(2000)
    ->UseRealTime();

}  // namespace
}  // namespace oskavel_rt_core::session
