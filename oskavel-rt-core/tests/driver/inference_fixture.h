// A harness for inference runs on the simulated device: an asynchronous
// runtime, one NPU API (either build), a task graph built from a hand-made
// program whose NPU tasks are simulated-library tasks, the NPU threads, and
// the scheduler's end of the runs. Every wait has a deadline.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/dag/build_dag.h"
#include "oskavel-rt-core/src/driver/event_driven/inference_run.h"
#include "oskavel-rt-core/src/npu/make_npu_api.h"
#include "oskavel-rt-core/tests/driver/cpu_double.h"
#include "oskavel-rt-core/tests/sim_fixture.h"
#include "platform-sim/hardware/src/sim_program.h"

namespace oskavel_rt_core::testing {

using namespace oskavel_rt_core::driver;

enum class Build { Threaded, SingleThread };
std::string build_name(Build b);

inline constexpr std::uint64_t kLen = 64;        // bytes of every tensor (16 floats)
inline constexpr std::uint64_t kSpacing = 4096;  // DRAM offset of tensor t: t * kSpacing

struct TestProgram {
  dag::CompiledParts parts;
  platform_sim::SimProgram sim;
};

// Task 0: CPU Add(1, const 2) -> 3; task 1: alias [3] -> 4; task 2:
// coalesce [5] -> 6; task 3: NPU 0 -> 1 (+1 per byte); task 4: NPU 4 -> 5
// (+2 per byte). Model input 0; outputs 3 and 6. Tensor 4 shares 3's DRAM.
TestProgram four_kinds_program();
// Task: NPU 0 -> 1 (+1 per byte), read back for the host; then the given
// CPU operators over tensors 1 to 4. Model input 0; the given outputs.
TestProgram read_back_program(std::vector<npu_ir::Operator> ops,
                              std::vector<std::uint32_t> outputs);
// Request r's input bytes (a pattern that differs per request), the
// constant bytes of tensor 2 and the outputs the program computes.
std::vector<std::uint8_t> input_bytes(int r, std::size_t len = kLen);
std::vector<std::uint8_t> constant_bytes();
std::vector<std::uint8_t> plus(std::vector<std::uint8_t> bytes, std::uint8_t v);
std::vector<std::uint8_t> sum(const std::vector<std::uint8_t>& a,
                              const std::vector<std::uint8_t>& b);
std::vector<std::uint8_t> bytes_of(const npu::HostBuffer& b);
npu::HostBuffer buffer_of(const std::vector<std::uint8_t>& bytes);

// One request's answer channel.
struct Reply {
  OutputSender tx;
  OutputReceiver rx;
  Reply();
  // The answer, or a failed test after the deadline.
  std::optional<OutputItem> next(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  bool quiet(std::chrono::milliseconds d = std::chrono::milliseconds(50));
};

class RunHarness {
 public:
  // `knobs` are set on the simulated library before the device opens. With
  // `calculator_double`, CPU tasks run on the double, else on the real
  // operator calculator.
  explicit RunHarness(Build build, const std::string& knobs = "", bool calculator_double = true);
  ~RunHarness();

  // Builds the graph (after `edit` has changed the parts or, later, the
  // graph) and loads it into `threads` DRAM ranges.
  void load(TestProgram program, std::size_t threads,
            const std::function<void(dag::ModelEntry&)>& edit_graph = {});
  // Loads a graph built elsewhere, with its own device binary.
  void load_graph(dag::ModelEntry graph, std::size_t threads);

  // Starts a run on the next free NPU thread.
  void start(InferenceBatch batch, std::uint64_t model_index = 0);
  // Waits for one run to give its NPU thread back; false after the deadline.
  bool completed(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // One request, one run: the answer (the thread is back afterwards).
  std::optional<OutputItem> run_one(std::vector<IndexedBuffer> inputs,
                                    std::optional<std::vector<std::uint32_t>> selection = {});

  std::size_t free_threads() const { return free_.size(); }
  std::size_t operand_slots_in_use() const;

  Build build;
  ScopedSim sim;
  std::optional<CpuDouble> calculator;
  CpuDouble& cpu() { return *calculator; }
  std::shared_ptr<async_runtime::AsyncRuntime> rt;
  asio::thread_pool operand_pool{2};
  std::shared_ptr<npu::NpuApi> api;
  npu::DramAreas areas;
  std::shared_ptr<const dag::ModelEntry> graph;
  std::deque<NpuThread> free_;
  SchedulerSender sched_tx;
  channel::Receiver<SchedulerEvent> sched_rx;
  std::uint64_t next_run_id = 0;
};

}  // namespace oskavel_rt_core::testing
