// NPU access layer on the simulated library, against a host baseline in the
// same run: memcpy in, the transform, memcpy out (what the device work costs
// without the access layer); the raw device round trip; the threaded API with
// 1 and 8 runs in flight; the single-thread API; the allocation of host
// buffers below the shared pool's sizes. At the end the throughput
// and latency of each are printed as ratios to the baseline of its size.
#include <benchmark/benchmark.h>

#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include "oskavel-rt-core/src/npu/async_impl/threaded.h"
#include "oskavel-rt-core/src/npu/single_thread_impl.h"
#include "platform-sim/hardware/src/sim_program.h"

namespace oskavel_rt_core::npu {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMaxRuns = 8;

std::vector<std::uint8_t> add_one(std::uint64_t len) {
  platform_sim::SimProgram p;
  p.tasks.push_back(
      {{0, 0, {}},
       {platform_sim::SimOp::add(len, 0, len, 1), platform_sim::SimOp::commit(len, len)}});
  return p.encode();
}

device_api::DeviceFile sim_device() {
  return *device_api::DeviceFile::parse("/dev/npu0pe0-1");
}

void BM_Baseline(benchmark::State& state) {
  auto len = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> in(len, 3), dev_in(len), dev_out(len), out(len);
  for (auto _ : state) {
    std::memcpy(dev_in.data(), in.data(), len);
    for (std::size_t i = 0; i < len; ++i) dev_out[i] = static_cast<std::uint8_t>(dev_in[i] + 1);
    std::memcpy(out.data(), dev_out.data(), len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawRoundTrip(benchmark::State& state) {
  auto len = static_cast<std::uint64_t>(state.range(0));
  auto npu = *RawNpu::open(sim_device());
  auto bin = add_one(len);
  (void)npu->program_binary(bin);
  std::uint64_t area = *npu->allocate_dram(2 * len);
  std::vector<std::uint8_t> in(len, 3), out(len);
  std::vector<CommitInfo> commits;
  commits.reserve(24);
  for (auto _ : state) {
    (void)npu->write_to_dram(in, area);
    (void)npu->send_operands(area, NpuTaskBody{});
    for (commits.clear(); commits.empty();) (void)npu->wait_for_commit_all(1000, commits);
    (void)npu->read_from_dram(area + len, out);
  }
  if (out[0] != 4) state.SkipWithError("wrong result");
  (void)npu->free_dram(area);
  state.SetItemsProcessed(state.iterations());
}

struct Pipeline {
  std::uint64_t len;
  std::shared_ptr<NpuApi> api;
  DramAreas areas;
  std::vector<std::vector<std::uint8_t>> in, out;
  EventSender tx;
  channel::Receiver<NpuEvent> rx;

  Pipeline(std::uint64_t len, std::shared_ptr<NpuApi> api, std::uint64_t runs,
           const std::vector<std::uint8_t>& bin)
      : len(len),
        api(std::move(api)),
        in(runs, std::vector<std::uint8_t>(len, 3)),
        out(runs, std::vector<std::uint8_t>(len)) {
    ProgramView v;
    v.binary = bin;
    v.area_count = runs;
    v.area_size = 2 * len;
    areas = std::move(*this->api->load(v));
    std::tie(tx, rx) = channel::unbounded<NpuEvent>();
  }

  // One inference per run: write, start, wait for the forwarded output.
  bool round(std::uint64_t runs, bool caller_waits) {
    for (std::uint64_t r = 0; r < runs; ++r)
      api->write(WriteSource::borrowed(in[r]), areas.areas()[r].base, std::uint32_t(r), tx);
    for (std::uint64_t r = 0; r < runs; ++r)
      if (!rx.recv_for(5s)) return false;
    std::vector<WaitRequest> waits;
    for (std::uint64_t r = 0; r < runs; ++r) {
      waits.push_back(WaitRequest{r, areas.areas()[r].base + len, std::uint32_t(100 + r),
                                  WaitRequest::HostCopy{out[r], len}, true, tx});
    }
    if (!caller_waits) api->register_commit_waits(std::move(waits));
    for (std::uint64_t r = 0; r < runs; ++r)
      api->spawn_submit(areas.areas()[r], NpuTaskBody{}, std::uint32_t(r), {}, tx);
    if (caller_waits) api->register_commit_waits(std::move(waits));
    for (std::uint64_t r = 0; r < runs; ++r) {
      auto e = rx.recv_for(5s);
      if (!e || e->kind != NpuEvent::Kind::TensorsReady) return false;
    }
    for (std::uint64_t r = 0; r < runs; ++r) api->release_operand_slot();
    return true;
  }
};

void BM_ThreadedApi(benchmark::State& state) {
  auto len = static_cast<std::uint64_t>(state.range(0));
  auto runs = static_cast<std::uint64_t>(state.range(1));
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  asio::thread_pool blocking(2);
  {
    auto api = *AsyncNpuApiImpl::create(std::make_shared<RuntimeConfig>(), sim_device(),
                                        {io.get_executor(), blocking.get_executor()});
    auto bin = add_one(len);
    Pipeline p(len, api, runs, bin);
    for (auto _ : state)
      if (!p.round(runs, false)) state.SkipWithError("a request was not answered");
    state.SetItemsProcessed(state.iterations() * runs);
  }
  work.reset();
  runner.join();
}

void BM_SingleThreadApi(benchmark::State& state) {
  auto len = static_cast<std::uint64_t>(state.range(0));
  auto api = *SingleThreadNpuApiImpl::create(std::make_shared<RuntimeConfig>(), sim_device());
  auto bin = add_one(len);
  Pipeline p(len, api, 1, bin);
  for (auto _ : state)
    if (!p.round(1, true)) state.SkipWithError("a request was not answered");
  state.SetItemsProcessed(state.iterations());
}

// An aligned host buffer of a size below the shared pool's taken, one byte
// of each page written, and released (/0), against posix_memalign and free
// of the same size (/1, the path such buffers took before their blocks were
// kept), in the same run. A run's small allocations come and go between its
// buffers: sixteen small blocks freed each round keep the allocator's fast
// lists in use, as they are in a run.
void BM_HostBufferCycle(benchmark::State& state) {
  const bool plain = state.range(0) != 0;
  const auto size = static_cast<std::uint64_t>(state.range(1));
  std::array<void*, 16> small{};
  for (auto _ : state) {
    for (void*& q : small) q = std::malloc(48);
    benchmark::DoNotOptimize(small.data());
    for (void* q : small) std::free(q);
    if (plain) {
      void* p = nullptr;
      if (posix_memalign(&p, HostBuffer::kAlignment, size) != 0)
        return state.SkipWithError("allocation failed");
      for (std::uint64_t i = 0; i < size; i += HostBuffer::kAlignment)
        static_cast<volatile std::uint8_t*>(p)[i] = 1;
      std::free(p);
    } else {
      HostBuffer b = HostBuffer::alloc_aligned(size);
      for (std::uint64_t i = 0; i < size; i += HostBuffer::kAlignment)
        static_cast<volatile std::uint8_t*>(b.data())[i] = 1;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Baseline)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_RawRoundTrip)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_ThreadedApi)
    ->Args({4096, 1})
    ->Args({4096, 8})
    ->Args({1 << 20, 1})
    ->Args({1 << 20, 8})
    ->UseRealTime();
BENCHMARK(BM_SingleThreadApi)->Arg(4096)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_HostBufferCycle)->ArgsProduct({{0, 1}, {4096, 8192, 49152, 65535}});

// Prints each result's throughput and latency against the baseline of its size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      auto name = r.benchmark_name();
      auto it = r.counters.find("items_per_second");
      double items = it != r.counters.end() ? it->second.value : 0;
      results_.push_back({name, size_of(name), items, r.GetAdjustedRealTime()});
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, const Result*> baseline;
    for (const auto& r : results_)
      if (r.name.starts_with("BM_Baseline")) baseline[r.size] = &r;
    std::cout
        << "\nratios to the baseline of the same size (throughput: items/s over baseline items/s; "
           "latency: time per iteration over baseline time per iteration)\n";
    for (const auto& r : results_) {
      auto b = baseline.find(r.size);
      if (b == baseline.end() || &r == b->second) continue;
      std::printf("%-40s throughput %8.4f   latency %10.2f\n", r.name.c_str(),
                  r.items / b->second->items, r.ns / b->second->ns);
    }
  }

 private:
  struct Result {
    std::string name, size;
    double items, ns;
  };
  static std::string size_of(const std::string& name) {
    auto slash = name.find('/');
    if (slash == std::string::npos) return {};
    auto rest = name.substr(slash + 1);
    return rest.substr(0, rest.find('/'));
  }
  std::vector<Result> results_;
};

}  // namespace
}  // namespace oskavel_rt_core::npu

int main(int argc, char** argv) {
  // The simulated library unless the caller names another.
  setenv("OSKAVEL_HAL_PATH", OSKAVEL_BENCH_SIM_HAL, 0);
  benchmark::Initialize(&argc, argv);
  oskavel_rt_core::npu::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
