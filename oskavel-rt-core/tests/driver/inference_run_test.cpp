// Inference runs on the simulated device, both NPU API builds: a program
// with all four task kinds checked byte for byte (runs back to back and side
// by side), output selections, a wrong-sized input, the fault matrix on one
// NPU thread with an operand queue of depth 2 repeated well past it, a task
// committing after the answer, a dynamically batched run, and the moves
// between a run's phases it must refuse. Every request gets exactly one
// answer; every run gives its NPU thread back; no operand token is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "oskavel-rt-core/tests/driver/inference_fixture.h"
#include "oskavel-rt-core/tests/stop_text.h"
#include "oskavel-telemetry/src/capture.h"

namespace oskavel_rt_core::testing {
namespace {

using namespace std::chrono_literals;
using platform_sim::SimOp;
using platform_sim::SimTask;

std::vector<IndexedBuffer> inputs_for(int r) {
  std::vector<IndexedBuffer> in;
  in.emplace_back(0, buffer_of(input_bytes(r)));
  return in;
}

// Output 3 = (input + 1) + constant, output 6 = output 3 + 2, per byte.
std::vector<std::uint8_t> expected3(int r) {
  return sum(plus(input_bytes(r), 1), constant_bytes());
}
std::vector<std::uint8_t> expected6(int r) {
  return plus(expected3(r), 2);
}

void expect_outputs(const std::optional<OutputItem>& answer, int r,
                    const std::vector<std::uint32_t>& order = {3, 6}) {
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value()) << (*answer).error().error.to_string();
  const OutputEvent& e = **answer;
  EXPECT_EQ(bytes_of(e.context), (std::vector<std::uint8_t>(8, 7)));
  EXPECT_FALSE(e.more);
  ASSERT_EQ(e.outputs.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(e.outputs[i].first, order[i]);
    EXPECT_EQ(bytes_of(e.outputs[i].second), order[i] == 3 ? expected3(r) : expected6(r))
        << "output " << order[i] << " of run " << r;
  }
}

// A program of CPU tasks alone over tensors 0 to 4 of kLen bytes: model
// input 0, the given outputs, the given operators.
TestProgram host_program(std::vector<npu_ir::Operator> ops, std::vector<std::uint32_t> outputs) {
  using npu_ir_common::TensorIndex;
  TestProgram p;
  const npu_ir_common::UnlabeledShape shape{{kLen / 4}};
  for (std::uint32_t t = 0; t <= 4; ++t) {
    p.parts.lir.tensors.insert(TensorIndex{t}, npu_ir_common::Tensor::without_buffer(
                                                   shape, npu_ir_common::ElementType::float32()));
    p.parts.tensor_infos[t] = dag::TensorInfo{shape, npu_ir_common::ElementType::float32(), kLen};
    p.parts.lir.address_map[t] = t * kSpacing;
  }
  p.parts.lir.external_operators = std::move(ops);
  p.parts.inputs = {0};
  p.parts.input_counts = {1};
  p.parts.output_counts = {outputs.size()};
  p.parts.input_offsets = {0, 1};
  p.parts.output_offsets = {0, outputs.size()};
  p.parts.outputs = std::move(outputs);
  p.parts.dram_usage = 5 * kSpacing;
  return p;
}

class InferenceRunTest : public ::testing::TestWithParam<Build> {};

TEST_P(InferenceRunTest, AllFourTaskKindsEveryByteBackToBackAndSideBySide) {
  // The capture outlives the device's threads, which log while it lives.
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  RunHarness h(GetParam());
  h.load(four_kinds_program(), 2);
  for (int r = 0; r < 3; ++r) expect_outputs(h.run_one(inputs_for(r)), r);
  EXPECT_EQ(h.free_threads(), 2u);
  // The trace names each reported tensor and where it is, both places.
  std::set<std::string> places;
  for (const auto& e : capture->events()) {
    const std::string_view text = e.message;
    const auto tensors = text.find("] Tensor [");
    const auto in = text.rfind("] in ");
    if (e.target != "oskavel_rt_core::driver::event_driven::inference" ||
        e.level != oskavel_telemetry::Level::Trace || !text.starts_with("[Run ") ||
        tensors == std::string_view::npos || in == std::string_view::npos || in < tensors)
      continue;
    places.emplace(text.substr(in + 5));
  }
  EXPECT_EQ(places, (std::set<std::string>{"HostDram", "NpuDram"}));
  // A report reaches every task reading the tensor: the alias task waits
  // for tensor 3 on the device, so the CPU task's answer (3 on the host)
  // finds it waiting, and leaves it so.
  std::vector<std::string> first_run;
  for (const auto& e : capture->events())
    if (e.target == "oskavel_rt_core::driver::event_driven::inference" &&
        e.level == oskavel_telemetry::Level::Trace && e.message.starts_with("[Run 0][Task "))
      first_run.push_back(e.message);
  auto again = std::find_if(first_run.begin(), first_run.end(), [](const std::string& m) {
    return m.ends_with(" Tensor (3, HostDram) Ready for the second time");
  });
  ASSERT_NE(again, first_run.end());
  ASSERT_NE(again, first_run.begin());
  const std::string task = again->substr(0, again->find("] ") + 1);
  EXPECT_EQ(*std::prev(again), task + " Required Tensors: {(3, NpuDram)}");
  EXPECT_NE(std::find(again, first_run.end(), task + " Tensor (3, NpuDram) Ready"),
            first_run.end());

  // Two runs at once, one per NPU thread.
  Reply replies[2];
  for (int r = 0; r < 2; ++r) {
    InferenceBatch batch;
    batch.contexts.push_back(buffer_of(std::vector<std::uint8_t>(8, 7)));
    batch.inputs = inputs_for(10 + r);
    batch.reply_txs.push_back(std::move(replies[r].tx));
    batch.output_selections.emplace_back();
    h.start(std::move(batch));
  }
  for (int r = 0; r < 2; ++r) expect_outputs(replies[r].next(), 10 + r);
  EXPECT_TRUE(h.completed());
  EXPECT_TRUE(h.completed());
  // Each thread still holds a buffer of the right size for every output.
  for (const NpuThread& t : h.free_)
    for (std::uint32_t out : {3u, 6u}) EXPECT_EQ(t.host_buffers.at(out).len(), kLen);
  // A thread's batch comes back with it, emptied: no request's sender or
  // context stays in the record (its requester's channel has closed).
  for (const NpuThread& t : h.free_) {
    EXPECT_TRUE(t.batch.contexts.empty() && t.batch.inputs.empty() && t.batch.reply_txs.empty() &&
                t.batch.output_selections.empty() && t.batch.answers.empty());
  }
  for (Reply& reply : replies) {
    auto after = reply.rx.try_recv();
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), channel::RecvError::Disconnected);
  }
  expect_outputs(h.run_one(inputs_for(20)), 20);
  EXPECT_EQ(h.operand_slots_in_use(), 0u);
  // Scratch maps back in the pool hold no view of a run's buffers.
  for (const NpuThread& t : h.free_)
    for (const auto& map : t.cpu_tensor_pool)
      EXPECT_EQ(map[npu_ir_common::TensorIndex{1}].buffer().len(), 0u);
  EXPECT_EQ(h.cpu().calls(), 6);
}

// Runs that end while the scheduler's channel is full wait for room to give
// their NPU threads back (the channel holds one event, taken by another one
// here): no thread is lost, and each serves again.
TEST_P(InferenceRunTest, RunsEndingIntoAFullSchedulerChannelWaitToGiveTheirThreadsBack) {
  RunHarness h(GetParam());
  h.load(four_kinds_program(), 2);
  std::tie(h.sched_tx, h.sched_rx) = channel::bounded<SchedulerEvent>(1);
  ASSERT_TRUE(h.sched_tx.try_send(SchedulerEvent{BatchTimeout{}}).has_value());
  Reply replies[2];
  for (int r = 0; r < 2; ++r) {
    InferenceBatch batch;
    batch.contexts.push_back(buffer_of(std::vector<std::uint8_t>(8, 7)));
    batch.inputs = inputs_for(r);
    batch.reply_txs.push_back(std::move(replies[r].tx));
    batch.output_selections.emplace_back();
    h.start(std::move(batch));
  }
  for (int r = 0; r < 2; ++r) {
    expect_outputs(replies[r].next(), r);
    EXPECT_TRUE(replies[r].quiet());
  }
  // A pause, not a check: the runs give back just after their answers and
  // must find the channel full (taken sooner, the test passes all the same).
  std::this_thread::sleep_for(20ms);
  auto first = h.sched_rx.recv_for(10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<BatchTimeout>(first->event));
  EXPECT_TRUE(h.completed());
  EXPECT_TRUE(h.completed());
  EXPECT_EQ(h.free_threads(), 2u);
  for (int r = 2; r < 4; ++r) expect_outputs(h.run_one(inputs_for(r)), r);
  EXPECT_EQ(h.operand_slots_in_use(), 0u);
}

// A requester whose channel is full makes the run wait for room: its answer
// comes once what was there is taken, and the thread comes back.
TEST_P(InferenceRunTest, AnAnswerIntoAFullOutputChannelWaitsForRoom) {
  RunHarness h(GetParam());
  h.load(four_kinds_program(), 1);
  auto [tx, rx] = channel::bounded<OutputItem>(1);
  const auto gone = RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated);
  ASSERT_TRUE(tx.try_send(OutputItem(std::unexpected(OutputFailure{buffer_of({1}), gone}))));
  InferenceBatch batch;
  batch.contexts.push_back(buffer_of(std::vector<std::uint8_t>(8, 7)));
  batch.inputs = inputs_for(0);
  batch.reply_txs.push_back(std::move(tx));
  batch.output_selections.emplace_back();
  h.start(std::move(batch));
  // A pause, not a check: the run must find the channel full (taken sooner,
  // the test passes all the same).
  std::this_thread::sleep_for(20ms);
  auto first = rx.recv_for(10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->has_value());
  auto answer = rx.recv_for(10s);
  ASSERT_TRUE(answer.has_value());
  expect_outputs(std::optional<OutputItem>(std::move(*answer)), 0);
  EXPECT_TRUE(h.completed());
  EXPECT_EQ(h.free_threads(), 1u);
}

TEST_P(InferenceRunTest, OutputSelectionsNameTheOutputsAndTheirOrder) {
  RunHarness h(GetParam());
  h.load(four_kinds_program(), 1);
  expect_outputs(h.run_one(inputs_for(1), std::vector<std::uint32_t>{6, 3}), 1, {6, 3});
  expect_outputs(h.run_one(inputs_for(2), std::vector<std::uint32_t>{6}), 2, {6});
}

TEST_P(InferenceRunTest, AWrongSizedInputIsRefusedAndTheThreadStaysUsable) {
  RunHarness h(GetParam());
  h.load(four_kinds_program(), 1);
  for (std::uint64_t len : {kLen - 1, kLen + 4096}) {
    std::vector<IndexedBuffer> in;
    in.emplace_back(0, buffer_of(std::vector<std::uint8_t>(len, 1)));
    auto answer = h.run_one(std::move(in));
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error().error.kind, RuntimeErrorKind::Kind::BadInputTensorSize);
    EXPECT_EQ(bytes_of(answer->error().context), (std::vector<std::uint8_t>(8, 7)));
  }
  EXPECT_EQ(h.sim.sim().counter("calls:npu_write_to_dram"), 0u);
  expect_outputs(h.run_one(inputs_for(3)), 3);
}

// One NPU thread, an operand queue of depth 2, each fault followed by runs
// well past the depth: the faulty run answers its error, the others their
// outputs, nothing hangs, and every token comes back.
TEST_P(InferenceRunTest, FaultMatrixOnOneThreadWithQueueDepthTwo) {
  struct Case {
    const char* what;
    std::string knob;  // on the simulated library, for the first run only
    bool cpu_fails = false;
    std::function<void(dag::ModelEntry&)> edit;
    int failing_runs = 1;  // runs answered with an error, from the first
    const char* text = "";
    std::function<void(RunHarness&)> after_load = {};  // an edit of the NPU thread
  };
  // An edit of the graph or of the thread stays: every run meets it.
  auto erase_address = [](std::uint32_t t) {
    return [t](dag::ModelEntry& g) { g.dram_addresses.erase(t); };
  };
  auto erase_buffer = [](std::uint32_t t) {
    return [t](RunHarness& h) { h.free_.front().host_buffers.erase(t); };
  };
  const Case cases[] = {
      {"operand send", "fail=npu_send_operand_scalar:-3:1", false, {}, 1, "failed to start task 3"},
      {"DRAM write", "fail=npu_write_to_dram:-5:1", false, {}, 1, "failed to write to DRAM"},
      {"DRAM read", "fail=npu_read_from_dram:-7:1", false, {}, 1, "read from DRAM"},
      {"CPU error", "", true, {}, 1, "double refuses Add"},
      {"invariant stop", "", false, [](dag::ModelEntry& g) { g.tensor_infos.erase(5); }, 8,
       "no entry found for key"},
      {"CPU input not bound", "", false,
       [](dag::ModelEntry& g) {
         g.cpu_tensors[npu_ir_common::TensorIndex{1}] = npu_ir_common::Tensor::without_buffer(
             npu_ir_common::UnlabeledShape{{3}}, npu_ir_common::ElementType::float32());
       },
       8, "Failed to set buffer(1)"},
      {"input without an address", "", false, erase_address(0), 8,
       "Fail to execute device operation: fail!: Fatal error: No address for Tensor 0"},
      {"NPU output without an address", "", false, erase_address(5), 8,
       "Fail to execute device operation: fail to commit: Fatal error: No DRAM address for tensor "
       "5"},
      {"forwarded output without a buffer",
       "",
       false,
       {},
       8,
       "Fail to execute device operation: fail to commit: Fatal error: No Buffer for tensor 1",
       erase_buffer(1)},
      {"CPU input without a buffer",
       "",
       false,
       {},
       8,
       "Fail to execute device operation: No buffer for tensor 2",
       erase_buffer(2)},
      {"coalesce output without a buffer",
       "",
       false,
       {},
       8,
       "Fail to execute device operation: No buffer for output tensor 6",
       erase_buffer(6)},
      {"coalesce without inputs", "", false,
       [](dag::ModelEntry& g) {
         for (dag::Task& t : g.tasks)
           if (t.kind.tag == dag::TaskKind::Tag::CoalesceTask) t.inputs.clear();
       },
       8, "Fail to execute device operation: no address for coalesce operator's inputs"},
      {"CPU output for the device without an address", "", false, erase_address(3), 8,
       "Fail to execute device operation: No DRAM Address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunHarness h(GetParam(), "operand_queue_depth=2");
    EXPECT_EQ(h.api->device()->config().operand_queue_depth(), 2u);
    h.load(four_kinds_program(), 1, c.edit);
    if (c.after_load) c.after_load(h);
    if (!c.knob.empty()) {
      ASSERT_EQ(h.sim.sim().oskavel_sim_configure(c.knob.c_str()), 0);
    }
    if (c.cpu_fails) h.cpu().set_mode(CpuDouble::Mode::Fail);
    for (int r = 0; r < 8; ++r) {
      SCOPED_TRACE(r);
      auto answer = h.run_one(inputs_for(r));
      if (c.cpu_fails) h.cpu().set_mode(CpuDouble::Mode::Calculate);
      ASSERT_TRUE(answer.has_value());
      if (r < c.failing_runs) {
        ASSERT_FALSE(answer->has_value()) << "run " << r << " should fail";
        EXPECT_EQ(bytes_of(answer->error().context), (std::vector<std::uint8_t>(8, 7)));
        const std::string text = answer->error().error.to_string();
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
      } else {
        expect_outputs(answer, r);
      }
      ASSERT_EQ(h.free_threads(), 1u);
      EXPECT_EQ(h.operand_slots_in_use(), 0u);
    }
  }
}

// A task whose output nothing reads commits long after the answer: the
// requester has its outputs first, the NPU thread comes back only after the
// commit, and the next run on it is correct.
TEST_P(InferenceRunTest, ALateCommitHoldsTheThreadNotTheAnswer) {
  TestProgram p = four_kinds_program();
  npu_ir::Execution late;
  late.steps.emplace_back(npu_ir::Load{npu_ir_common::TensorIndex{0}, 0});
  late.steps.emplace_back(npu_ir::Store{0, npu_ir_common::TensorIndex{7}});
  late.steps.push_back(npu_ir::ExecutionStep::barrier());
  npu_ir::PeExecution pe1;
  pe1.executions.push_back(late);
  p.parts.lir.pe_executions.push_back(pe1);
  p.parts.lir.tensors.insert(
      npu_ir_common::TensorIndex{7},
      npu_ir_common::Tensor::without_buffer(npu_ir_common::UnlabeledShape{{kLen / 4}},
                                            npu_ir_common::ElementType::float32()));
  p.parts.tensor_infos[7] = dag::TensorInfo{npu_ir_common::UnlabeledShape{{kLen / 4}},
                                            npu_ir_common::ElementType::float32(), kLen};
  p.parts.lir.address_map[7] = 7 * kSpacing;
  p.parts.npu_tasks[{1, 0}] = npu::NpuTaskBody{1, 0, 6};
  p.sim.tasks.push_back(SimTask{{1, 0, 6u},
                                {SimOp::delay_us(1'000'000), SimOp::add(7 * kSpacing, 0, kLen, 9),
                                 SimOp::commit(7 * kSpacing, kLen)}});
  RunHarness h(GetParam(), "operand_queue_depth=2");
  h.load(std::move(p), 1);
  for (int r = 0; r < 2; ++r) {
    Reply reply;
    InferenceBatch batch;
    batch.contexts.push_back(buffer_of(std::vector<std::uint8_t>(8, 7)));
    batch.inputs = inputs_for(r);
    batch.reply_txs.push_back(std::move(reply.tx));
    batch.output_selections.emplace_back();
    const auto started = std::chrono::steady_clock::now();
    h.start(std::move(batch));
    expect_outputs(reply.next(), r);
    if (GetParam() == Build::Threaded) {
      // The answer came before the late commit (a second away); the thread
      // did not. (The single-thread build waits for each task it starts.)
      EXPECT_FALSE(h.completed(50ms));
    }
    ASSERT_TRUE(h.completed());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(h.operand_slots_in_use(), 0u);
  }
}

// A model output that a CPU task still reads when the answers go out: the
// requester gets a copy, the task keeps reading the run's own buffer, and
// the thread comes back once the task has answered.
TEST_P(InferenceRunTest, AnOutputStillReadByLateWorkIsCopiedForTheRequester) {
  TestProgram p = four_kinds_program();
  p.parts.lir.tensors.insert(
      npu_ir_common::TensorIndex{8},
      npu_ir_common::Tensor::without_buffer(npu_ir_common::UnlabeledShape{{kLen / 4}},
                                            npu_ir_common::ElementType::float32()));
  p.parts.tensor_infos[8] = dag::TensorInfo{npu_ir_common::UnlabeledShape{{kLen / 4}},
                                            npu_ir_common::ElementType::float32(), kLen};
  p.parts.lir.address_map[8] = 8 * kSpacing;
  p.parts.lir.external_operators.push_back(
      {"late", npu_ir::op::Sigmoid{npu_ir_common::TensorIndex{3}, npu_ir_common::TensorIndex{8}}});
  p.parts.dram_usage = 9 * kSpacing;
  RunHarness h(GetParam());
  h.load(std::move(p), 1);
  h.cpu().set_mode(CpuDouble::Mode::StallSigmoid);
  Reply reply;
  InferenceBatch batch;
  batch.contexts.push_back(buffer_of(std::vector<std::uint8_t>(8, 7)));
  batch.inputs = inputs_for(2);
  batch.reply_txs.push_back(std::move(reply.tx));
  batch.output_selections.emplace_back();
  h.start(std::move(batch));
  auto answer = reply.next();
  expect_outputs(answer, 2);
  EXPECT_FALSE(h.completed(100ms));  // the stalled task holds the thread
  h.cpu().release();
  ASSERT_TRUE(h.completed());
  const npu::HostBuffer& kept = h.free_.front().host_buffers.at(3);
  EXPECT_NE(kept.data(), (**answer).outputs[0].second.data());
  EXPECT_EQ(bytes_of(kept), expected3(2));
  h.cpu().set_mode(CpuDouble::Mode::Calculate);
  expect_outputs(h.run_one(inputs_for(3)), 3);
}

// A dynamic batch of two requests in a batch of four: the outputs are cut
// in four, request 0 gets part 0 of every output, request 1 part 1 of the
// one it selected; a requester that has gone costs only a warning.
TEST_P(InferenceRunTest, ABatchOfTwoInFourIsCutPerRequest) {
  // The capture outlives the device's threads, which log while it lives.
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  RunHarness h(GetParam());
  h.load(four_kinds_program(), 1, [](dag::ModelEntry& g) { g.dynamic_batch_size = 4; });
  const std::vector<std::uint8_t> in = input_bytes(5);
  auto warnings = [&] {
    int n = 0;
    for (const auto& e : capture->events())
      n += e.message == "fail to send the event" &&
           e.target == "oskavel_rt_core::driver::event_driven::inference";
    return n;
  };
  for (bool second_gone : {false, true}) {
    SCOPED_TRACE(second_gone);
    Reply replies[2];
    InferenceBatch batch;
    batch.contexts.push_back(buffer_of({1}));
    batch.contexts.push_back(buffer_of({2}));
    batch.inputs.emplace_back(0, buffer_of(in));
    for (auto& r : replies) batch.reply_txs.push_back(std::move(r.tx));
    batch.output_selections.emplace_back();
    batch.output_selections.push_back(std::vector<std::uint32_t>{6});
    if (second_gone) replies[1].rx.reset();
    h.start(std::move(batch));
    auto first = replies[0].next();
    ASSERT_TRUE(first && first->has_value());
    const auto quarter = [](std::vector<std::uint8_t> v, std::size_t i) {
      return std::vector<std::uint8_t>(v.begin() + i * kLen / 4, v.begin() + (i + 1) * kLen / 4);
    };
    EXPECT_EQ(bytes_of((*first)->context), (std::vector<std::uint8_t>{1}));
    ASSERT_EQ((*first)->outputs.size(), 2u);
    EXPECT_EQ((*first)->outputs[0].first, 3u);
    EXPECT_EQ(bytes_of((*first)->outputs[0].second), quarter(expected3(5), 0));
    EXPECT_EQ(bytes_of((*first)->outputs[1].second), quarter(expected6(5), 0));
    if (!second_gone) {
      auto second = replies[1].next();
      ASSERT_TRUE(second && second->has_value());
      EXPECT_EQ(bytes_of((*second)->context), (std::vector<std::uint8_t>{2}));
      ASSERT_EQ((*second)->outputs.size(), 1u);
      EXPECT_EQ((*second)->outputs[0].first, 6u);
      EXPECT_EQ(bytes_of((*second)->outputs[0].second), quarter(expected6(5), 1));
    }
    ASSERT_TRUE(h.completed());
    EXPECT_EQ(warnings(), second_gone ? 1 : 0);
  }
}

// Outputs of 64 bytes in a batch of three do not cut: both requests are
// answered with the text, the thread comes back and serves the next batch.
TEST_P(InferenceRunTest, AnOutputThatDoesNotCutFailsEveryRequestOfTheBatch) {
  RunHarness h(GetParam());
  h.load(four_kinds_program(), 1, [](dag::ModelEntry& g) { g.dynamic_batch_size = 3; });
  for (int round = 0; round < 2; ++round) {
    Reply replies[2];
    InferenceBatch batch;
    for (int i = 0; i < 2; ++i) {
      batch.contexts.push_back(buffer_of({std::uint8_t(i)}));
      batch.reply_txs.push_back(std::move(replies[i].tx));
      batch.output_selections.emplace_back();
    }
    batch.inputs = inputs_for(round);
    h.start(std::move(batch));
    for (int i = 0; i < 2; ++i) {
      auto answer = replies[i].next();
      ASSERT_TRUE(answer && !answer->has_value());
      EXPECT_EQ(bytes_of(answer->error().context), (std::vector<std::uint8_t>{std::uint8_t(i)}));
      EXPECT_EQ(answer->error().error.to_string(),
                "runtime error: Fail to execute device operation: length of buffer: 64 must be "
                "divisible by cnt: 3");
      EXPECT_TRUE(replies[i].quiet());
    }
    ASSERT_TRUE(h.completed());
  }
}

// A malformed batch (fewer contexts than requests) stops the run, yet every
// requester hears of it and the thread comes back.
TEST_P(InferenceRunTest, AMalformedBatchStillAnswersEveryRequest) {
  RunHarness h(GetParam());
  h.load(four_kinds_program(), 1);
  Reply replies[2];
  InferenceBatch batch;
  batch.contexts.push_back(buffer_of({5}));
  for (auto& r : replies) {
    batch.reply_txs.push_back(std::move(r.tx));
    batch.output_selections.emplace_back();
  }
  batch.inputs = inputs_for(0);
  h.start(std::move(batch));
  for (int i = 0; i < 2; ++i) {
    auto answer = replies[i].next();
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error().context.len(), i == 0 ? 1u : 0u);
  }
  ASSERT_TRUE(h.completed());
  expect_outputs(h.run_one(inputs_for(1)), 1);
}

// A CPU task with nine outputs, all read by one NPU task: the outputs are
// reported eight and one, written in requests of eight and one, and the NPU
// task starts once all nine are in device memory.
TEST_P(InferenceRunTest, NineCpuOutputsGoOutEightAtATime) {
  using npu_ir_common::TensorIndex;
  TestProgram p;
  dag::CompiledParts& c = p.parts;
  const npu_ir_common::UnlabeledShape shape{{kLen / 4}};
  for (std::uint64_t t = 0; t <= 10; ++t) {
    c.lir.tensors.insert(TensorIndex{t}, npu_ir_common::Tensor::without_buffer(
                                             shape, npu_ir_common::ElementType::float32()));
    c.tensor_infos[static_cast<std::uint32_t>(t)] =
        dag::TensorInfo{shape, npu_ir_common::ElementType::float32(), kLen};
    c.lir.address_map[t] = t * kSpacing;
  }
  npu_ir::op::Mlir many;
  many.inputs = {TensorIndex{0}};
  for (std::uint64_t t = 1; t <= 9; ++t) many.outputs.push_back(TensorIndex{t});
  c.lir.external_operators.push_back({"many", many});
  npu_ir::Execution e;
  for (std::uint64_t t = 1; t <= 9; ++t) e.steps.emplace_back(npu_ir::Load{TensorIndex{t}, 0});
  e.steps.emplace_back(npu_ir::Store{0, TensorIndex{10}});
  e.steps.push_back(npu_ir::ExecutionStep::barrier());
  npu_ir::PeExecution pe;
  pe.executions.push_back(e);
  c.lir.pe_executions.push_back(pe);
  c.npu_tasks[{0, 0}] = npu::NpuTaskBody{0, 0, std::nullopt};
  c.inputs = {0};
  c.outputs = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  c.input_counts = {1};
  c.output_counts = {10};
  c.input_offsets = {0, 1};
  c.output_offsets = {0, 10};
  c.dram_usage = 11 * kSpacing;
  p.sim.tasks.push_back(SimTask{
      {0, 0, std::nullopt},
      {SimOp::add(10 * kSpacing, 9 * kSpacing, kLen, 100), SimOp::commit(10 * kSpacing, kLen)}});
  RunHarness h(GetParam());
  h.load(std::move(p), 1);
  for (int r = 0; r < 2; ++r) {
    auto answer = h.run_one(inputs_for(r));
    ASSERT_TRUE(answer && answer->has_value());
    const auto& outputs = (*answer)->outputs;
    ASSERT_EQ(outputs.size(), 10u);
    for (std::uint32_t k = 1; k <= 9; ++k) {
      EXPECT_EQ(outputs[k - 1].first, k);
      EXPECT_EQ(bytes_of(outputs[k - 1].second), plus(input_bytes(r), k)) << k;
    }
    EXPECT_EQ(bytes_of(outputs[9].second), plus(input_bytes(r), 109));
  }
  EXPECT_EQ(h.sim.sim().counter("calls:npu_write_to_dram"), 2u * 9u);
}

// A model whose output is its own input: ready after feeding, answered
// without any event.
TEST_P(InferenceRunTest, OutputsPresentAfterFeedingAreAnsweredAtOnce) {
  using npu_ir_common::TensorIndex;
  TestProgram p;
  const npu_ir_common::UnlabeledShape shape{{kLen / 4}};
  p.parts.lir.tensors.insert(TensorIndex{0}, npu_ir_common::Tensor::without_buffer(
                                                 shape, npu_ir_common::ElementType::float32()));
  p.parts.tensor_infos[0] = dag::TensorInfo{shape, npu_ir_common::ElementType::float32(), kLen};
  p.parts.lir.address_map[0] = 0;
  p.parts.inputs = {0};
  p.parts.outputs = {0};
  p.parts.input_counts = {1};
  p.parts.output_counts = {1};
  p.parts.input_offsets = {0, 1};
  p.parts.output_offsets = {0, 1};
  p.parts.dram_usage = kSpacing;
  RunHarness h(GetParam());
  h.load(std::move(p), 1);
  auto answer = h.run_one(inputs_for(4));
  ASSERT_TRUE(answer && answer->has_value());
  ASSERT_EQ((*answer)->outputs.size(), 1u);
  EXPECT_EQ(bytes_of((*answer)->outputs[0].second), input_bytes(4));
  EXPECT_EQ(h.sim.sim().counter("calls:npu_write_to_dram"), 0u);
}

// An input its caller lends (storage marked constant: the Python module's
// blocking run lends an array so) is never written nor handed out. One only
// the device reads goes with its write; one the host reads too (a CPU task
// adding 1, one handing it back, the model's own output) is copied first.
// Either way the caller's storage has no other holder once the answer is
// in, and its bytes are what they were after the requester writes the
// answer's.
TEST_P(InferenceRunTest, ALentInputIsLetGoByTheAnswerAndNeverWrittenNorHandedOut) {
  using npu_ir_common::TensorIndex;
  using Expected = std::vector<std::uint8_t> (*)(int);
  struct Case {
    const char* name;
    std::optional<npu_ir::OperatorOption> task;  // 0 -> 1, or the device's program
    std::uint32_t output;
    Expected expected;
  };
  const Case cases[] = {
      {"only the device reads it", std::nullopt, 3, expected3},
      {"a CPU task reads it", npu_ir::op::Sigmoid{TensorIndex{0}, TensorIndex{1}}, 1,
       [](int r) { return plus(input_bytes(r), 1); }},
      {"a CPU task hands it back", npu_ir::op::Not{TensorIndex{0}, TensorIndex{1}}, 1,
       [](int r) { return input_bytes(r); }},
      {"it is the model's output", std::nullopt, 0, [](int r) { return input_bytes(r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram p = c.output == 3 ? four_kinds_program() : TestProgram();
    if (c.output != 3) {
      const npu_ir_common::UnlabeledShape shape{{kLen / 4}};
      for (std::uint32_t t = 0; t <= c.output; ++t) {
        p.parts.lir.tensors.insert(
            TensorIndex{t},
            npu_ir_common::Tensor::without_buffer(shape, npu_ir_common::ElementType::float32()));
        p.parts.tensor_infos[t] =
            dag::TensorInfo{shape, npu_ir_common::ElementType::float32(), kLen};
        p.parts.lir.address_map[t] = t * kSpacing;
      }
      if (c.task) p.parts.lir.external_operators.push_back({"task", *c.task});
      p.parts.inputs = {0};
      p.parts.outputs = {c.output};
      p.parts.input_counts = {1};
      p.parts.output_counts = {1};
      p.parts.input_offsets = {0, 1};
      p.parts.output_offsets = {0, 1};
      p.parts.dram_usage = 2 * kSpacing;
    }
    RunHarness h(GetParam());
    h.load(std::move(p), 1);
    for (int r = 0; r < 2; ++r) {
      SCOPED_TRACE(r);
      const std::vector<std::uint8_t> given = input_bytes(r);
      auto storage = npu_ir_common::Buffer::copy_bytes(std::as_bytes(std::span(given)));
      std::vector<IndexedBuffer> in;
      in.emplace_back(0, npu::HostBuffer::shared(storage));
      auto answer = h.run_one(std::move(in));
      ASSERT_TRUE(answer && answer->has_value()) << (*answer).error().error.to_string();
      bool found = false;
      for (auto& [t, bytes] : (*answer)->outputs) {
        if (t != c.output) continue;
        found = true;
        EXPECT_EQ(bytes_of(bytes), c.expected(r));
        std::fill(bytes.bytes().begin(), bytes.bytes().end(), 0);  // the requester's to write
      }
      EXPECT_TRUE(found);
      EXPECT_EQ(storage.holder_count(), 1u);
      const auto kept = storage.as_slice();
      EXPECT_TRUE(std::ranges::equal(std::as_bytes(std::span(given)), kept));
    }
  }
}

// A CPU task handing its input back as its output (input 0 -> +1 -> 1 ->
// passed through -> 2): the output takes tensor 1's storage over where
// nothing else reads tensor 1 any more; where a later task reads it too
// (1 + 2 -> 3) it shares that storage, or copies it where either is
// answered; a task reading it beside (1 -> +1 -> 3) may have answered first
// or not. A storage two tensors share is taken over by neither (2 passed on
// to an answered 4 is a copy). Either way the requester owns what it gets:
// writing it changes no buffer of the run, and the next run is exact.
TEST_P(InferenceRunTest, AnInputPassedThroughIsTakenOverOnlyWhereNothingElseReadsIt) {
  using npu_ir_common::TensorIndex;
  enum class Other { None, Later, Beside, LaterAndPassedOn };
  enum class Kept { TakenOver, Intact, Either, Shared };
  struct Case {
    const char* name;
    Other other;
    std::vector<std::uint32_t> outputs;
    Kept kept;
  };
  const Case cases[] = {
      {"the only reader", Other::None, {2}, Kept::TakenOver},
      {"a later task reads it too", Other::Later, {2, 3}, Kept::Intact},
      {"it is answered too", Other::None, {1, 2}, Kept::Either},
      {"a task beside reads it too", Other::Beside, {2, 3}, Kept::Either},
      {"a later task reads it too, neither answered", Other::Later, {3}, Kept::Shared},
      {"shared, then passed on to an answer", Other::LaterAndPassedOn, {3, 4}, Kept::Shared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<npu_ir::Operator> ops;
    ops.push_back({"plus", npu_ir::op::Sigmoid{TensorIndex{0}, TensorIndex{1}}});
    // Task 1, ready beside the pass-through (task 2).
    if (c.other == Other::Beside)
      ops.push_back({"other", npu_ir::op::Sigmoid{TensorIndex{1}, TensorIndex{3}}});
    ops.push_back({"pass", npu_ir::op::Not{TensorIndex{1}, TensorIndex{2}}});
    // A later reader waits for the pass-through's output too.
    if (c.other == Other::Later || c.other == Other::LaterAndPassedOn)
      ops.push_back({"other", npu_ir::op::Add{TensorIndex{1}, TensorIndex{2}, TensorIndex{3}}});
    if (c.other == Other::LaterAndPassedOn)
      ops.push_back({"pass on", npu_ir::op::Not{TensorIndex{2}, TensorIndex{4}}});
    TestProgram p = host_program(std::move(ops), c.outputs);
    RunHarness h(GetParam());
    // What the run holds afterwards shows the rule: none of its tensors is
    // let go once read here (that has a test of its own).
    h.load(std::move(p), 1, [](dag::ModelEntry& g) { g.transient_tensors.clear(); });
    const bool later = c.other == Other::Later || c.other == Other::LaterAndPassedOn;
    for (int r = 0; r < 3; ++r) {
      SCOPED_TRACE(r);
      auto answer = h.run_one(inputs_for(r));
      ASSERT_TRUE(answer && answer->has_value());
      auto& outputs = (*answer)->outputs;
      ASSERT_EQ(outputs.size(), c.outputs.size());
      for (auto& [t, bytes] : outputs) {
        const std::vector<std::uint8_t> one = plus(input_bytes(r), 1);
        EXPECT_EQ(bytes_of(bytes), t != 3 ? one : (later ? sum(one, one) : plus(one, 1))) << t;
        std::fill(bytes.bytes().begin(), bytes.bytes().end(), 0);  // the requester's to write
      }
      const npu::HostBuffer& kept = h.free_.front().host_buffers.at(1);
      if (c.kept == Kept::TakenOver) {
        EXPECT_EQ(kept.len(), 0u);
      }
      if (c.kept == Kept::Intact || c.kept == Kept::Shared) {
        EXPECT_EQ(bytes_of(kept), plus(input_bytes(r), 1));
      }
      if (c.kept == Kept::Shared) {
        EXPECT_EQ(h.free_.front().host_buffers.at(2).data(), kept.data());
      }
      if (c.kept == Kept::Either && kept.len() != 0 && c.outputs[0] != 1) {
        EXPECT_EQ(bytes_of(kept), plus(input_bytes(r), 1));
      }
    }
  }
}

// An NPU task's output the host reads (0 -> +1 on the device -> 1) handed
// back by a CPU task (1 -> passed through -> 2, maybe on -> 3): the answer
// takes the read's storage over where nothing else reads it, and the
// thread's next read goes into a block of its own, never into storage an
// answer holds; where a later task reads it too the answer is a copy and
// the read's storage stays, and where the read is answered itself the
// other answer is a copy. Every answer is the requester's: all of them keep
// their bytes through the later runs.
TEST_P(InferenceRunTest, ADeviceReadPassedThroughIsTakenOverAndTheNextReadGoesElsewhere) {
  using npu_ir_common::TensorIndex;
  enum class Read { TakenOver, Kept, Answered };
  struct Case {
    const char* name;
    bool passed_on;   // 2 -> passed through -> 3
    bool read_later;  // 1 + 2 -> 3
    std::vector<std::uint32_t> outputs;
    Read read;
  };
  const Case cases[] = {
      {"the only reader", false, false, {2}, Read::TakenOver},
      {"passed on once more", true, false, {3}, Read::TakenOver},
      {"a later task reads it too", false, true, {2, 3}, Read::Kept},
      {"it is answered too", false, false, {1, 2}, Read::Answered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<npu_ir::Operator> ops;
    ops.push_back({"pass", npu_ir::op::Not{TensorIndex{1}, TensorIndex{2}}});
    if (c.passed_on) ops.push_back({"pass on", npu_ir::op::Not{TensorIndex{2}, TensorIndex{3}}});
    if (c.read_later)
      ops.push_back({"other", npu_ir::op::Add{TensorIndex{1}, TensorIndex{2}, TensorIndex{3}}});
    RunHarness h(GetParam());
    h.load(read_back_program(std::move(ops), c.outputs), 1);
    auto expected = [&](int r, std::uint32_t t) {
      const std::vector<std::uint8_t> one = plus(input_bytes(r), 1);
      return t == 3 && c.read_later ? sum(one, one) : one;
    };
    std::vector<OutputEvent> kept;
    for (int r = 0; r < 4; ++r) {
      SCOPED_TRACE(r);
      const std::uint8_t* read_into = h.free_.front().host_buffers.at(1).data();
      auto answer = h.run_one(inputs_for(r));
      ASSERT_TRUE(answer && answer->has_value());
      ASSERT_EQ((*answer)->outputs.size(), c.outputs.size());
      for (const auto& [t, bytes] : (*answer)->outputs) EXPECT_EQ(bytes_of(bytes), expected(r, t));
      const npu::HostBuffer& next = h.free_.front().host_buffers.at(1);
      ASSERT_EQ(next.len(), kLen);
      EXPECT_EQ((*answer)->outputs.back().second.data() == read_into, c.read == Read::TakenOver);
      for (const OutputEvent& e : kept)
        for (const auto& [t, bytes] : e.outputs) EXPECT_NE(bytes.data(), next.data());
      if (c.read == Read::Kept) {
        EXPECT_EQ(bytes_of(next), plus(input_bytes(r), 1));
      }
      kept.push_back(std::move(**answer));
    }
    for (std::size_t r = 0; r < kept.size(); ++r)
      for (const auto& [t, bytes] : kept[r].outputs)
        EXPECT_EQ(bytes_of(bytes), expected(static_cast<int>(r), t)) << "answer " << r << ", " << t;
  }
}

// A tensor only CPU tasks write and read is let go once every task reading
// it has answered, not at its first reader's answer: here 1 is read again
// by the last task, which starts only once the tensors between are made,
// and they would take storage let go too early (the double's results are
// the shared pool's latest blocks). The answers are exact, and what the
// run let go is gone afterwards; the input and the answered output keep
// their buffers.
TEST_P(InferenceRunTest, ATensorIsLetGoOnlyOnceEveryTaskReadingItHasAnswered) {
  using npu_ir_common::TensorIndex;
  std::vector<npu_ir::Operator> ops;
  auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t out) {
    ops.push_back({"add", npu_ir::op::Add{TensorIndex{a}, TensorIndex{b}, TensorIndex{out}}});
  };
  add(0, 0, 1);
  add(1, 1, 2);
  add(2, 2, 3);
  add(3, 1, 4);
  TestProgram p = host_program(std::move(ops), {4});
  RunHarness h(GetParam());
  h.load(std::move(p), 1);
  EXPECT_EQ(
      std::set<std::uint32_t>(h.graph->transient_tensors.begin(), h.graph->transient_tensors.end()),
      (std::set<std::uint32_t>{1, 2, 3}));
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    auto answer = h.run_one(inputs_for(r));
    ASSERT_TRUE(answer && answer->has_value());
    const std::vector<std::uint8_t> x = input_bytes(r);
    const std::vector<std::uint8_t> one = sum(x, x);
    const std::vector<std::uint8_t> three = sum(sum(one, one), sum(one, one));
    ASSERT_EQ((*answer)->outputs.size(), 1u);
    EXPECT_EQ(bytes_of((*answer)->outputs[0].second), sum(three, one));
    const NpuThread& thread = h.free_.front();
    for (std::uint32_t t : {1u, 2u, 3u}) EXPECT_EQ(thread.host_buffers.at(t).len(), 0u) << t;
    EXPECT_EQ(bytes_of(thread.host_buffers.at(0)), x);
    EXPECT_EQ(thread.host_buffers.at(4).len(), kLen);
  }
}

// A run may end with reports it sent itself still unread (here an alias
// task's); its NPU thread keeps the report channel for the next run, which
// must not take them for its own: a stale "tensor 4 in device memory" would
// start task 4 on bytes nobody wrote.
TEST_P(InferenceRunTest, AReportLeftByTheLastRunNeverReachesTheNext) {
  RunHarness h(GetParam());
  h.load(four_kinds_program(), 1);
  {
    InferenceRun first(h.next_run_id++, std::make_unique<NpuThread>(std::move(h.free_.front())),
                       h.sched_tx, 0);
    h.free_.pop_front();
    const std::uint32_t alias_task[] = {1};
    first.submit_tasks(alias_task);
    ASSERT_EQ(first.events().len(), 1u);
    h.free_.push_back(std::move(first.npu_thread()));
  }
  expect_outputs(h.run_one(inputs_for(2)), 2);
  expect_outputs(h.run_one(inputs_for(3)), 3);
}

// An NPU API that loses the answer of its first write (a fault no device
// makes): the run notices that nothing is left to produce its outputs and
// answers with an error instead of waiting for ever.
class LosingFirstWrite final : public npu::NpuApi {
 public:
  explicit LosingFirstWrite(std::shared_ptr<npu::NpuApi> inner) : inner_(std::move(inner)) {}
  std::string_view name() const override { return inner_->name(); }
  const npu::DeviceId& device_id() const override { return inner_->device_id(); }
  const std::shared_ptr<const npu::RawNpu>& device() const override { return inner_->device(); }
  std::expected<npu::DramAreas, npu::NpuApiError> load(const npu::ProgramView& program) override {
    return inner_->load(program);
  }
  void write(npu::WriteSource src, std::uint64_t dest, npu::TensorIndex index,
             npu::EventSender events) override {
    if (lost_.exchange(true) == false) return;  // dropped unanswered
    inner_->write(std::move(src), dest, index, std::move(events));
  }
  void write_batch(std::vector<npu::IoWriteRequestTensor> requests,
                   npu::EventSender events) override {
    inner_->write_batch(std::move(requests), std::move(events));
  }
  void read(std::uint64_t src, std::span<std::uint8_t> dest, npu::TensorIndex index,
            npu::EventSender events, bool loadable, std::uint64_t aligned_size) override {
    inner_->read(src, dest, index, std::move(events), loadable, aligned_size);
  }
  void spawn_submit(const npu::DramAddressRange& area, const npu::NpuTaskBody& task,
                    std::uint32_t task_id, std::vector<npu::WaitRequest> waits,
                    npu::EventSender events) override {
    inner_->spawn_submit(area, task, task_id, std::move(waits), std::move(events));
  }
  void release_operand_slot() override { inner_->release_operand_slot(); }
  void register_commit_waits(std::vector<npu::WaitRequest> requests) override {
    inner_->register_commit_waits(std::move(requests));
  }
  channel::OneshotReceiver<npu::Unit> stop() override { return inner_->stop(); }
  std::optional<std::string> lost() const override { return inner_->lost(); }

 private:
  std::shared_ptr<npu::NpuApi> inner_;
  std::atomic<bool> lost_{false};
};

TEST_P(InferenceRunTest, ALostAnswerFailsTheRunInsteadOfHangingIt) {
  RunHarness h(GetParam());
  h.api = std::make_shared<LosingFirstWrite>(h.api);
  h.load(four_kinds_program(), 1);
  auto answer = h.run_one(inputs_for(0));
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error().error.to_string(),
            "runtime error: Fail to execute device operation: [Run 0] no work left to produce "
            "output tensors [3, 6]");
  expect_outputs(h.run_one(inputs_for(1)), 1);
}

// Each row walks a run through moves it makes, then asks for one it must
// not: the stop names the run and both phases, and the run stays where it
// was. A table that let one through would answer twice, give a thread back
// with work in flight, or begin a batch on a thread it no longer holds.
TEST(InferenceRunPhases, AMoveTheRunCannotMakeStopsNamingTheRunAndBothPhases) {
  using P = RunPhase;
  struct Row {
    std::vector<P> path;
    P to;
    std::string stop;
  };
  const std::vector<P> round = {P::Collecting, P::Answering, P::Draining, P::GivingBack};
  auto then = [](std::vector<P> path, std::initializer_list<P> more) {
    path.insert(path.end(), more);
    return path;
  };
  const Row rows[] = {
      // What a run does: two rounds (the second taken over in the give-back).
      {then(round, {P::Feeding, P::Collecting, P::Answering}), P::GivingBack, "<no stop>"},
      {then(round, {P::GivenBack}), P::GivenBack, "run 5 cannot go from given back to given back"},
      {{}, P::Answering, "run 5 cannot go from feeding to answering"},
      {{P::Collecting}, P::Draining, "run 5 cannot go from collecting to draining"},
      {{P::Collecting}, P::GivingBack, "run 5 cannot go from collecting to giving back"},
      {{P::Collecting, P::Answering, P::Draining},
       P::Answering,
       "run 5 cannot go from draining to answering"},
      {{P::Collecting, P::Answering, P::Draining},
       P::Collecting,
       "run 5 cannot go from draining to collecting"},
      {{P::Collecting, P::CutOff}, P::Draining, "run 5 cannot go from cut off to draining"},
      {{P::Collecting, P::CutOff, P::GivingBack},
       P::Collecting,
       "run 5 cannot go from giving back to collecting"},
      {then(round, {P::GivenBack}), P::Feeding, "run 5 cannot go from given back to feeding"},
  };
  RunHarness h(Build::Threaded);
  h.load(four_kinds_program(), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stop);
    InferenceRun run(5, std::make_unique<NpuThread>(std::move(h.free_.front())), h.sched_tx, 0);
    h.free_.pop_front();
    ASSERT_EQ(run.phase(), P::Feeding);
    for (P p : row.path) ASSERT_EQ(stop_text([&] { run.move_to(p); }), "<no stop>");
    const P before = run.phase();
    EXPECT_EQ(stop_text([&] { run.move_to(row.to); }), row.stop);
    if (row.stop != "<no stop>") {
      EXPECT_EQ(run.phase(), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, InferenceRunTest,
                         ::testing::Values(Build::Threaded, Build::SingleThread),
                         [](const auto& info) { return build_name(info.param); });

}  // namespace
}  // namespace oskavel_rt_core::testing
