// A model compiled by the stand-in compiler becomes a task graph whose NPU
// task copies the model's inputs through device DRAM before the sub-model
// CPU task reads the copies; the NPU task runs on the simulated library and
// the sub-model on ONNX Runtime over what came back.
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "npu-config/src/global_config.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "oskavel-compiler/src/api/compile.h"
#include "oskavel-compiler/tests/bridge/standin.h"
#include "oskavel-rt-core/src/dag/build_dag.h"
#include "oskavel-rt-core/src/dag/from_compiled_program.h"
#include "oskavel-rt-core/src/dag/profile_hints.h"
#include "oskavel-rt-core/src/dag/set_tensor_buffer.h"
#include "oskavel-rt-core/src/npu/make_npu_api.h"
#include "oskavel-rt-core/src/npu/profiler/tracer.h"
#include "oskavel-rt-core/tests/dag/sorted_indices.h"
#include "oskavel-rt-core/tests/sim_fixture.h"

namespace oskavel_rt_core::dag {
namespace {

using namespace std::chrono_literals;

using oskavel_compiler::testing::compile_relu;

// Keeps just the kind of each decoded record, in order of arrival. The lock is needed because the
// test polls the list from its own thread while the API may be recording from another.
struct HintCollector : npu::ProfileSink {
  std::mutex mutex;
  std::vector<npu::ProfileHint::Kind> seen;
  void record(const npu::DecodedRecord& r) override {
    std::lock_guard lock(mutex);
    seen.push_back(r.hint->kind);
  }
  // Hands out a copy made under the lock, so a caller can measure or compare it while further
  // records are appended.
  std::vector<npu::ProfileHint::Kind> kinds() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

using testing::sorted;

TEST(StandinProgram, InputsPassThroughOneNpuTaskBeforeTheSubModel) {
  auto compiled = compile_relu(2, 5);
  // The model's inputs are described as the model gives them.
  const auto inputs = compiled.model_metadata[0].inputs();
  // Has to end the test on a mismatch, since inputs[0] is read right after.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0]->name(), "x0");
  EXPECT_EQ(inputs[0]->format(), "?");
  // Strides count elements while the size counts bytes: five adjacent floats give stride 1 and 5 x
  // 4 = 20.
  EXPECT_EQ(std::vector<std::uint64_t>(inputs[0]->strides().begin(), inputs[0]->strides().end()),
            (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(inputs[0]->size(), 20u);

  auto built = build_dag(0, npu_config::global_config(), to_compiled_parts(compiled.program));
  ASSERT_TRUE(built) << built.error().to_string();
  const ModelEntry& m = *built;
  // Tensors: inputs 0, 1; outputs 2, 3; the model's bytes 4; device copies 5, 6.
  std::vector<std::string> tasks;
  for (const Task& t : m.tasks) tasks.push_back(npu_utils::debug(t));
  // Ids don't give the running order: task 0 reads tensors 5 and 6, which task 1 produces, so the
  // order has to be taken from the tensor indices.
  EXPECT_EQ(tasks, (std::vector<std::string>{
                       "Task { id: 0, inputs: [5, 6, 4], outputs: [2, 3], kind: CpuTask(0) }",
                       "Task { id: 1, inputs: [0, 1], outputs: [5, 6], kind: NpuTask(NpuTaskBody "
                       "{ pe_id: 0, task_info_index: 0, entry: Some(0) }) }",
                   }));
  EXPECT_TRUE(m.external_operators->at(0).option.holds<npu_ir::op::OnnxRuntime>());
  // The two sets split the seven tensors: the NPU task's inputs 0 and 1 are in the first, and the
  // rest in the second, even tensor 4, which the NPU task doesn't touch.
  EXPECT_EQ(sorted(m.host_to_npu), (std::set<std::uint32_t>{0, 1}));
  EXPECT_EQ(sorted(m.npu_to_host), (std::set<std::uint32_t>{2, 3, 4, 5, 6}));
  // Each 20-byte tensor takes a 4096-byte slot, and each input is followed by its copy: 0 then 5,
  // 1 then 6. Tensors 2, 3 and 4 have no address, as the CPU task alone uses them.
  EXPECT_EQ(m.dram_addresses, (IndexMap<std::uint64_t>{{0, 0}, {5, 4096}, {1, 8192}, {6, 12288}}));
  EXPECT_EQ(m.dram_usage, 4u * 4096u);
  EXPECT_EQ(m.sram_usage, 0u);
  // The device copies get host buffers of their exact size to land in.
  EXPECT_EQ(m.buffers.at(5).len(), 20u);
  // Task begin, an instruction per copy (its load step) and the task's end,
  // numbered as the device's profile hints.
  const auto& points = m.profile_info->points;
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0].kind, 4u);
  for (std::uint64_t k = 0; k < 2; ++k) {
    EXPECT_EQ(points[1 + k].kind, 0u);
    EXPECT_EQ(points[1 + k].operator_index, k);
    // The id is dereferenced next, so a missing one must stop the test here.
    ASSERT_TRUE(points[1 + k].operator_kind_id);
    EXPECT_EQ(m.profile_info->operator_kinds.at(*points[1 + k].operator_kind_id), "Load");
  }
  EXPECT_EQ(points[3].kind, 5u);
}

TEST(StandinProgram, TheNpuTaskCopiesTheInputsOnTheSimulatedDevice) {
  // Declared first and so destroyed last, after the API and all else in this test that uses the
  // device.
  testing::ScopedSim sim;
  auto compiled = compile_relu(2, 5);
  auto built = build_dag(0, npu_config::global_config(), to_compiled_parts(compiled.program));
  ASSERT_TRUE(built) << built.error().to_string();
  const ModelEntry& m = *built;

  asio::io_context io;
  // Without this guard io.run() could find nothing queued, return at once and leave later handlers
  // unserved.
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  asio::thread_pool blocking(2);
  auto file = *device_api::DeviceFile::parse("/dev/npu0pe0-1");
  auto sink = std::make_shared<HintCollector>();
  auto api = npu::make_npu_api(
      std::make_shared<RuntimeConfig>(), file,
      npu::NpuApiOptions{false, {io.get_executor(), blocking.get_executor()}, sink});
  ASSERT_TRUE(api) << api.error().to_string();
  npu::ProgramView view;
  view.binary = m.program_binary;
  view.area_count = 1;
  view.area_size = m.dram_usage;
  auto hints = profile_hints(*m.profile_info);
  ASSERT_TRUE(hints) << hints.error().to_string();
  view.hints = *hints;
  auto areas = (*api)->load(view);
  ASSERT_TRUE(areas) << areas.error().to_string();
  // The program's DRAM addresses are offsets that start at 0, so each one goes through
  // area.address() before it is given to the device.
  const npu::DramAddressRange area = areas->areas()[0];

  auto [tx, rx] = channel::unbounded<npu::NpuEvent>();
  // Throws because ASSERT macros need a function returning void. The named capture of rx is there
  // because plain capture of a structured binding isn't allowed before C++20.
  auto next = [&rx = rx] {
    auto e = rx.recv_for(5s);
    if (!e) throw std::runtime_error("no event within the deadline");
    return std::move(*e);
  };
  // Mixed signs make Relu visible: f0 should become 0, 2, 0, 4.25, 0.5.
  const std::vector<float> f0 = {-1.5f, 2.0f, -3.0f, 4.25f, 0.5f};
  const std::vector<float> f1 = {7.0f, -0.0f, -8.5f, 1e-3f, -1e30f};
  auto bytes_of = [](const std::vector<float>& f) {
    std::vector<std::uint8_t> b(f.size() * sizeof(float));
    std::memcpy(b.data(), f.data(), b.size());
    return b;
  };
  // The writes borrow these bytes, so both vectors must stay alive and unchanged until the writes
  // have reported.
  const std::vector<std::uint8_t> x0 = bytes_of(f0), x1 = bytes_of(f1);
  (*api)->write(npu::WriteSource::borrowed(x0), area.address(m.dram_addresses.at(0)), 0, tx);
  (*api)->write(npu::WriteSource::borrowed(x1), area.address(m.dram_addresses.at(1)), 1, tx);
  // Both inputs must be in DRAM before the submit, or the task could copy stale bytes. The two
  // events may come in either order.
  for (int i = 0; i < 2; ++i) {
    auto e = next();
    ASSERT_EQ(e.kind, npu::NpuEvent::Kind::TensorsReady) << e.error;
  }

  const Task& task = m.tasks[1];
  ASSERT_TRUE(task.kind.is_npu());
  // The waits fill these vectors in place, so they must not be resized or freed before both copies
  // are reported.
  std::vector<std::uint8_t> y0(20), y1(20);
  // Registered ahead of the submit, so both waits stand before the task can commit anything.
  std::vector<npu::WaitRequest> waits;
  waits.push_back({0, area.address(m.dram_addresses.at(5)), 5,
                   npu::WaitRequest::HostCopy{y0, m.tensor_infos.at(5).aligned_size}, true, tx});
  waits.push_back({0, area.address(m.dram_addresses.at(6)), 6,
                   npu::WaitRequest::HostCopy{y1, m.tensor_infos.at(6).aligned_size}, true, tx});
  (*api)->register_commit_waits(std::move(waits));
  (*api)->spawn_submit(area, task.kind.npu, 0, {}, tx);
  // Counts distinct tensor indices, not events, since one event can carry several.
  std::set<std::uint32_t> ready;
  while (ready.size() < 2) {
    auto e = next();
    ASSERT_EQ(e.kind, npu::NpuEvent::Kind::TensorsReady) << e.error;
    EXPECT_EQ(e.placement, TensorPlacement::HostDram);
    ready.insert(e.indices.values().begin(), e.indices.values().end());
  }
  (*api)->release_operand_slot();
  // Compares bytes, so even the sign of -0.0 in f1 must survive the round trip.
  EXPECT_EQ(y0, x0);
  EXPECT_EQ(y1, x1);
  // The executor counts a task once its last operation is done, after the
  // commits the run has already seen.
  for (int i = 0; i < 2500 && sim.sim().counter("tasks_run") == 0; ++i)
    std::this_thread::sleep_for(2ms);
  // The loop above gives up after 2500 x 2 ms = 5 s, and a task that never finished then fails
  // here.
  EXPECT_EQ(sim.sim().counter("tasks_run"), 1u);
  // The task's profile records: its begin, an instruction per copy, its end.
  for (int i = 0; i < 2500 && sink->kinds().size() < 4; ++i) std::this_thread::sleep_for(2ms);
  using HintKind = npu::ProfileHint::Kind;
  EXPECT_EQ(sink->kinds(), (std::vector<HintKind>{HintKind::TaskBegin, HintKind::Instruction,
                                                  HintKind::Instruction, HintKind::TaskEnd}));

  // The model's operator reads the device copies and computes the model.
  npu_ir_common::TensorMap scratch = m.cpu_tensors;
  // The map is a copy, so the built entry stays unchanged. Filling 5 and 6 from y0 and y1 makes
  // the operator work on what the device returned.
  ASSERT_TRUE(set_tensor_buffer(scratch, 5, npu_ir_common::Buffer::from_vec(y0)));
  ASSERT_TRUE(set_tensor_buffer(scratch, 6, npu_ir_common::Buffer::from_vec(y1)));
  auto outputs = npu_executor::execute_operator(m.external_operators->at(0).option, scratch, {});
  ASSERT_TRUE(outputs) << outputs.error().to_string();
  ASSERT_EQ(outputs->size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const auto& out = (*outputs)[k];
    EXPECT_EQ(out.index.value, 2u + k);
    const std::vector<float>& in = k == 0 ? f0 : f1;
    // Guards the memcpy below, which copies the output's whole length into a vector of the input's
    // size.
    ASSERT_EQ(out.buffer.len(), in.size() * sizeof(float));
    std::vector<float> got(in.size());
    std::memcpy(got.data(), out.buffer.data(), out.buffer.len());
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(got[i], std::max(in[i], 0.0f)) << k;
  }

  // Stopping comes first, and its answer is awaited while the runner and the pool still serve the
  // API.
  auto stopped = (*api)->stop();
  (void)stopped.recv();
  api->reset();
  work.reset();
  io.stop();
  // A std::thread still joinable at destruction ends the process, so the join must follow
  // io.stop(), which lets run() return.
  runner.join();
  blocking.join();
}

}  // namespace
}  // namespace oskavel_rt_core::dag
