// Requests per second through one session — scheduler, inference runs and
// NPU threads on the simulated device — at one and four NPU threads, for a
// program of one NPU task and for a program of one CPU task, against the same
// work done directly on the caller's thread (the single-thread NPU API's calls
// in sequence; the CPU double called inline). At the end each session figure
// is printed as a ratio to its direct baseline.
#include <benchmark/benchmark.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "oskavel-rt-core/benchmarks/latency.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/dag/build_dag.h"
#include "oskavel-rt-core/src/dag/set_tensor_buffer.h"
#include "oskavel-rt-core/src/driver/event_driven/sched.h"
#include "oskavel-rt-core/src/npu/make_npu_api.h"
#include "platform-sim/hardware/src/sim_program.h"

namespace oskavel_rt_core::driver {
namespace {

using namespace std::chrono_literals;
using npu_ir_common::TensorIndex;

constexpr std::uint64_t kLen = 64;  // bytes of every tensor
constexpr std::uint64_t kSpacing = 4096;

// A program of one NPU task or one CPU task; or no program at all: runs
// that answer at once, what the scheduler alone costs; or a chain of CPU
// tasks, each reading the one before, what the run spends between them.
enum class Kind { Npu, Cpu, Instant, CpuChain };
const char* kind_name(Kind k) {
  return k == Kind::Npu        ? "npu_task"
         : k == Kind::Cpu      ? "cpu_task"
         : k == Kind::CpuChain ? "cpu_chain"
                               : "instant_run";
}

// The instant run: one answer (the input plus one), then the thread back.
asio::awaitable<void> instant_run(RunStart start) {
  InferenceBatch& batch = start.npu_thread->batch;
  OutputEvent event;
  event.context = std::move(batch.contexts[0]);
  auto out = std::move(batch.inputs[0]);
  out.first = 1;
  for (auto& b : out.second.bytes()) b = static_cast<std::uint8_t>(b + 1);
  event.outputs.push_back(std::move(out));
  auto answering = batch.reply_txs[0].async_send(OutputItem(std::move(event)));
  (void)co_await std::move(answering);
  auto giving_back =
      start.sched_tx.async_send(SchedulerEvent{InferenceCompleted{std::move(start.npu_thread)}});
  (void)co_await std::move(giving_back);
}

// The CPU double: Sigmoid adds one to each byte.
npu_utils::Result<std::vector<npu_executor::OperatorOutput>> sigmoid_as_plus_one(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors,
    const npu_executor::OperatorContext&) {
  const auto* op = option.get_if<npu_ir::op::Sigmoid>();
  if (op == nullptr) return npu_utils::fail("the double knows Sigmoid only");
  auto in = tensors.get(op->input);
  if (!in) return std::unexpected(in.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>((*in)->buffer().data());
  std::vector<std::uint8_t> out(bytes, bytes + (*in)->buffer().len());
  for (auto& b : out) b = static_cast<std::uint8_t>(b + 1);
  std::vector<npu_executor::OperatorOutput> outputs;
  outputs.push_back({npu_ir_common::Buffer::from_vec(std::move(out)), op->output, std::nullopt});
  return outputs;
}

// Input 0, output 1, one task between them: on the device (+1 per byte)
// or on the host (the double); or `chain` host tasks from input 0 to
// output `chain`, task i reading tensor i.
struct Program {
  dag::CompiledParts parts;
  std::vector<std::uint8_t> binary;
};

Program program(Kind kind, std::uint64_t chain = 1) {
  Program p;
  dag::CompiledParts& c = p.parts;
  const npu_ir_common::UnlabeledShape shape{{kLen / 4}};
  for (std::uint64_t t = 0; t <= chain; ++t) {
    c.lir.tensors.insert(TensorIndex{t}, npu_ir_common::Tensor::without_buffer(
                                             shape, npu_ir_common::ElementType::float32()));
    c.tensor_infos[static_cast<std::uint32_t>(t)] =
        dag::TensorInfo{shape, npu_ir_common::ElementType::float32(), kLen};
  }
  platform_sim::SimProgram sim;
  if (kind == Kind::Npu) {
    c.lir.address_map[0] = 0;
    c.lir.address_map[1] = kSpacing;
    npu_ir::Execution e;
    e.steps.emplace_back(npu_ir::Load{TensorIndex{0}, 0});
    e.steps.emplace_back(npu_ir::Store{0, TensorIndex{1}});
    e.steps.push_back(npu_ir::ExecutionStep::barrier());
    npu_ir::PeExecution pe;
    pe.executions.push_back(std::move(e));
    c.lir.pe_executions.push_back(std::move(pe));
    c.npu_tasks[{0, 0}] = npu::NpuTaskBody{0, 0, std::nullopt};
    sim.tasks.push_back(platform_sim::SimTask{{0, 0, std::nullopt},
                                              {platform_sim::SimOp::add(kSpacing, 0, kLen, 1),
                                               platform_sim::SimOp::commit(kSpacing, kLen)}});
  } else {
    for (std::uint64_t t = 0; t < chain; ++t)
      c.lir.external_operators.push_back(
          {"plus_one", npu_ir::op::Sigmoid{TensorIndex{t}, TensorIndex{t + 1}}});
  }
  c.inputs = {0};
  c.outputs = {static_cast<std::uint32_t>(chain)};
  c.input_counts = {1};
  c.output_counts = {1};
  c.input_offsets = {0, 1};
  c.output_offsets = {0, 1};
  c.dram_usage = 2 * kSpacing;
  p.binary = sim.encode();
  return p;
}

npu_config::Config chip() {
  npu_config::Config config;
  config.num_slices = 1;  // host and device layouts agree byte for byte
  config.size_dram_bulk = 1;
  return config;
}

device_api::DeviceFile sim_device() {
  return *device_api::DeviceFile::parse("/dev/npu0pe0-1");
}

// The last measured throughput of each benchmark, for the ratios at exit.
class Ratios {
 public:
  static Ratios& get() {
    static Ratios r;
    return r;
  }
  void record(const std::string& name, double per_second) {
    std::lock_guard lock(mutex_);
    results_[name] = per_second;
  }
  ~Ratios() {
    std::printf("\nrequests/s through one session over the same work done directly:\n");
    for (const auto& [name, rate] : results_) {
      auto slash = name.find('/');
      if (!name.starts_with("BM_Session")) continue;
      auto kind = name.substr(slash + 1, name.find('/', slash + 1) - slash - 1);
      // The scheduler alone is set against the host work of the CPU task.
      auto base =
          results_.find("BM_Direct/" + (kind == "instant_run" ? std::string("cpu_task") : kind));
      if (base == results_.end()) continue;
      std::printf("%-36s %10.0f req/s   ratio %.3f\n", name.c_str(), rate, rate / base->second);
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, double> results_;
};

class Timer {
 public:
  Timer() : start_(std::chrono::steady_clock::now()) {}
  double per_second(std::int64_t n) const {
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start_;
    return static_cast<double>(n) / d.count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The same work on the caller's thread: write the input, run the task,
// read the output (single-thread NPU API), or compute it with the double.
void BM_Direct(benchmark::State& state, Kind kind) {
  auto guard = npu_executor::operator_executor().override_with(sigmoid_as_plus_one);
  Program p = program(kind);
  auto graph = dag::build_dag(0, chip(), std::move(p.parts));
  if (!graph) return state.SkipWithError(graph.error().to_string().c_str());
  std::vector<std::uint8_t> input(kLen, 3), output(kLen);
  Timer timer;
  if (kind == Kind::Cpu) {
    npu_ir_common::TensorMap tensors = graph->cpu_tensors;
    const auto& op = graph->external_operators->at(0);
    for (auto _ : state) {
      auto host = npu::HostBuffer::copy_of(input);
      (void)dag::set_tensor_buffer(tensors, 0, host.as_buffer());
      auto out = npu_executor::execute_operator(op.option, tensors, {});
      if (!out) return state.SkipWithError(out.error().to_string().c_str());
      auto copied =
          npu::HostBuffer::copy_of({reinterpret_cast<const std::uint8_t*>(out->at(0).buffer.data()),
                                    out->at(0).buffer.len()});
      benchmark::DoNotOptimize(copied.data());
    }
  } else {
    auto api = npu::make_npu_api(std::make_shared<RuntimeConfig>(), sim_device(),
                                 npu::NpuApiOptions{true, {}, nullptr});
    if (!api) return state.SkipWithError(api.error().to_string().c_str());
    npu::ProgramView view;
    view.binary = p.binary;
    view.area_count = 1;
    view.area_size = 2 * kSpacing;
    auto areas = (*api)->load(view);
    if (!areas) return state.SkipWithError(areas.error().to_string().c_str());
    const auto area = areas->areas()[0];
    auto [tx, rx] = channel::unbounded<npu::NpuEvent>();
    for (auto _ : state) {
      (*api)->write(npu::WriteSource::borrowed(input), area.base, 0, tx);
      if (!rx.recv_for(5s)) return state.SkipWithError("no write answer");
      std::vector<npu::WaitRequest> waits;
      waits.push_back(npu::WaitRequest{0, area.base + kSpacing, 1,
                                       npu::WaitRequest::HostCopy{output, kLen}, true, tx});
      (*api)->spawn_submit(area, npu::NpuTaskBody{0, 0, std::nullopt}, 0, std::move(waits), tx);
      auto e = rx.recv_for(5s);
      if (!e || e->kind != npu::NpuEvent::Kind::TensorsReady)
        return state.SkipWithError("no commit answer");
      (*api)->release_operand_slot();
    }
    if (output[0] != 4) return state.SkipWithError("wrong output");
    (void)(*api)->stop().recv_for(5s);
  }
  state.SetItemsProcessed(state.iterations());
  Ratios::get().record(fmt::format("BM_Direct/{}", kind_name(kind)),
                       timer.per_second(state.iterations()));
}

// Requests through a session: twice as many in flight as NPU threads; each
// iteration takes one answer and sends the next request. A chain (its length
// the argument) goes through one NPU thread one request at a time, as a
// caller waiting for each answer sends them: "us_per_task" is its time
// between one task's start and the next's, the trivial work included.
void BM_Session(benchmark::State& state, Kind kind) {
  const bool chain = kind == Kind::CpuChain;
  const auto threads = chain ? std::size_t{1} : static_cast<std::size_t>(state.range(0));
  const std::uint64_t tasks = chain ? static_cast<std::uint64_t>(state.range(0)) : 1;
  auto guard = npu_executor::operator_executor().override_with(sigmoid_as_plus_one);
  auto rt = async_runtime::AsyncRuntime::start({.name = "bench", .worker_threads = 4});
  asio::thread_pool operand_pool(2);
  {
    Program p = program(kind == Kind::Npu ? Kind::Npu : Kind::Cpu, tasks);
    auto built = dag::build_dag(0, chip(), std::move(p.parts));
    if (!built) return state.SkipWithError(built.error().to_string().c_str());
    auto graph = std::make_shared<const dag::ModelEntry>(std::move(*built));
    auto api = npu::make_npu_api(
        std::make_shared<RuntimeConfig>(), sim_device(),
        npu::NpuApiOptions{false, {rt->executor(), operand_pool.get_executor()}, nullptr});
    if (!api) return state.SkipWithError(api.error().to_string().c_str());
    npu::ProgramView view;
    view.binary = p.binary;
    view.area_count = threads;
    view.area_size = 2 * kSpacing;
    auto areas = (*api)->load(view);
    if (!areas) return state.SkipWithError(areas.error().to_string().c_str());
    std::deque<NpuThread> pool;
    for (auto& t : make_npu_threads(graph, areas->areas(), *api)) pool.push_back(std::move(t));

    auto [request_tx, request_rx] = channel::bounded<InferenceRequest>(16);
    auto [shutdown_tx, shutdown_rx] = channel::bounded<ShutdownSignal>(1);
    auto [coord_tx, coord_rx] = channel::bounded<CoordinatorEvent>(4);
    auto [output_tx, output_rx] = channel::unbounded<OutputItem>();
    auto scheduler = Scheduler::create(std::move(pool), SessionId{}, coord_tx, 1, std::nullopt);
    if (kind == Kind::Instant)
      scheduler.set_run_starter([rt = rt.get()](RunStart&& start) {
        rt->spawn(instant_run(std::move(start)), "instant run");
      });
    rt->spawn(
        Scheduler::run(std::move(scheduler), std::move(request_rx), 16, std::move(shutdown_rx)),
        "scheduler");
    const std::vector<std::uint8_t> input(kLen, 3);
    auto send = [&] {
      InferenceRequest r;
      r.inputs.emplace_back(0, npu::HostBuffer::copy_of(input));
      r.reply_tx = output_tx;
      return request_tx.send(std::move(r)).has_value();
    };
    const std::size_t window = chain ? 1 : 2 * threads;
    for (std::size_t i = 0; i < window; ++i) send();
    const bench::ProcessUsage usage = bench::ProcessUsage::now();
    Timer timer;
    for (auto _ : state) {
      auto item = output_rx.recv_for(5s);
      if (!item || !*item) return state.SkipWithError("a request was not answered");
      const auto& outputs = (*item)->outputs;
      if (outputs.size() != 1 ||
          outputs[0].second.bytes()[0] != static_cast<std::uint8_t>(3 + tasks))
        return state.SkipWithError("wrong output");
      send();
    }
    const double rate = timer.per_second(state.iterations());
    bench::set_per_request_usage(state, usage);
    if (chain) state.counters["us_per_task"] = 1e6 / rate / static_cast<double>(tasks);
    for (std::size_t i = 0; i < window; ++i) (void)output_rx.recv_for(5s);
    (void)shutdown_tx.send(ShutdownSignal::Immediate);
    (void)coord_rx.recv_for(5s);
    (void)(*api)->stop().recv_for(5s);
    state.SetItemsProcessed(state.iterations());
    Ratios::get().record(fmt::format("BM_Session/{}/{}", kind_name(kind), chain ? tasks : threads),
                         rate);
  }
  rt->shutdown();
  operand_pool.join();
}

BENCHMARK_CAPTURE(BM_Direct, npu_task, Kind::Npu)->UseRealTime();
BENCHMARK_CAPTURE(BM_Direct, cpu_task, Kind::Cpu)->UseRealTime();
BENCHMARK_CAPTURE(BM_Session, npu_task, Kind::Npu)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_Session, cpu_task, Kind::Cpu)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_Session, instant_run, Kind::Instant)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_Session, cpu_chain, Kind::CpuChain)->Arg(1)->Arg(64)->UseRealTime();

}  // namespace
}  // namespace oskavel_rt_core::driver
