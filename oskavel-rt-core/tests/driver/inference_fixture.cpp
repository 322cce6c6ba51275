// The run harness: device, graph, NPU threads and the scheduler's channel.
#include "oskavel-rt-core/tests/driver/inference_fixture.h"

#include <gtest/gtest.h>

#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"

namespace oskavel_rt_core::testing {

using namespace std::chrono_literals;
using npu_ir_common::ElementType;
using npu_ir_common::TensorIndex;
using npu_ir_common::UnlabeledShape;
using platform_sim::SimOp;
using platform_sim::SimTask;

// Builds small programs with predictable bytes and runs them through the driver on a simulated
// device. A TestProgram holds compiled parts and simulator tasks that describe the same work, so
// tensor numbers, addresses and task keys must agree between them. The harness turns a program
// into a graph, loads it and keeps its idle NPU threads in free_. start moves one thread into a
// run and completed puts it back from the scheduler's channel, so a load must come first and each
// finished run needs its completed call.
std::string build_name(Build b) {
  return b == Build::Threaded ? "Threaded" : "SingleThread";
}

namespace {

TensorIndex ti(std::uint64_t i) {
  return TensorIndex{i};
}

// A plain copy as far as the steps say; the 1 or 2 that the tests see added comes from the
// SimOp::add of the matching simulator task.
npu_ir::Execution load_store(std::uint64_t in, std::uint64_t out) {
  npu_ir::Execution e;
  e.steps.emplace_back(npu_ir::Load{ti(in), 0});
  e.steps.emplace_back(npu_ir::Store{0, ti(out)});
  e.steps.push_back(npu_ir::ExecutionStep::barrier());
  return e;
}

}  // namespace

// The bytes depend on both position and r, so mixed-up requests or shifted data show. For r = 1,
// byte 2 is 14 + 13 = 27, and byte 36 is 265, which wraps to 9.
std::vector<std::uint8_t> input_bytes(int r, std::size_t len) {
  std::vector<std::uint8_t> in(len);
  for (std::size_t i = 0; i < len; ++i) in[i] = static_cast<std::uint8_t>(i * 7 + r * 13);
  return in;
}

std::vector<std::uint8_t> constant_bytes() {
  std::vector<std::uint8_t> c(kLen);
  for (std::size_t i = 0; i < kLen; ++i) c[i] = static_cast<std::uint8_t>(100 + i * 3);
  return c;
}

// Takes its vector by value, so the caller's bytes stay as they were.
std::vector<std::uint8_t> plus(std::vector<std::uint8_t> bytes, std::uint8_t v) {
  for (auto& b : bytes) b = static_cast<std::uint8_t>(b + v);
  return bytes;
}

// b must be at least as long as a, whose length sets the loop.
std::vector<std::uint8_t> sum(const std::vector<std::uint8_t>& a,
                              const std::vector<std::uint8_t>& b) {
  std::vector<std::uint8_t> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = static_cast<std::uint8_t>(a[i] + b[i]);
  return out;
}

std::vector<std::uint8_t> bytes_of(const npu::HostBuffer& b) {
  return {b.bytes().begin(), b.bytes().end()};
}

npu::HostBuffer buffer_of(const std::vector<std::uint8_t>& bytes) {
  npu::HostBuffer b = npu::HostBuffer::alloc_aligned(bytes.size());
  std::copy(bytes.begin(), bytes.end(), b.data());
  return b;
}

// Tensor 0 plus 1 gives 1 on the device, 1 plus the constant 2 gives 3 on the CPU, 4 is an alias
// of 3, 4 plus 2 gives 5 on the device, and 5 is coalesced into 6. An input byte of 10 at position
// 0, where the constant is 100, gives 11 in tensor 1, 111 in tensor 3 and 113 in tensor 5.
TestProgram four_kinds_program() {
  TestProgram p;
  dag::CompiledParts& c = p.parts;
  // A float32 takes four bytes, so kLen / 4 elements fill kLen bytes only if kLen is a multiple of
  // 4.
  const UnlabeledShape shape{{kLen / 4}};
  for (std::uint64_t t = 0; t <= 6; ++t) {
    if (t == 2) {
      auto bytes = constant_bytes();
      c.lir.tensors.insert(ti(t),
                           *npu_ir_common::Tensor::create(shape, ElementType::float32(),
                                                          npu_ir_common::Buffer::from_vec(bytes)));
    } else {
      c.lir.tensors.insert(ti(t),
                           npu_ir_common::Tensor::without_buffer(shape, ElementType::float32()));
    }
    c.tensor_infos[static_cast<std::uint32_t>(t)] =
        dag::TensorInfo{shape, ElementType::float32(), kLen};
    c.lir.address_map[t] = t * kSpacing;
  }
  c.lir.address_map[4] = 3 * kSpacing;  // an alias output lives where its input does
  c.lir.external_operators.push_back({"add", npu_ir::op::Add{ti(1), ti(2), ti(3)}});
  c.lir.external_operators.push_back({"alias", npu_ir::op::Alias{{ti(3)}, ti(4), 0, {}}});
  c.lir.external_operators.push_back({"coalesce", npu_ir::op::Coalesce{{ti(5)}, ti(6), {}, {}}});
  npu_ir::PeExecution pe;
  pe.executions.push_back(load_store(0, 1));
  pe.executions.push_back(load_store(4, 5));
  c.lir.pe_executions.push_back(pe);
  c.npu_tasks[{0, 0}] = npu::NpuTaskBody{0, 0, std::nullopt};
  // The same three values key the second SimTask below; the two have to change together.
  c.npu_tasks[{0, 1}] = npu::NpuTaskBody{0, 1, 5};
  c.inputs = {0};
  c.outputs = {3, 6};
  c.input_counts = {1};
  c.output_counts = {2};
  // Offsets are running sums of the counts with a leading zero: two outputs give {0, 2}.
  c.input_offsets = {0, 1};
  c.output_offsets = {0, 2};
  c.dram_usage = 8 * kSpacing;

  p.sim.tasks.push_back(
      SimTask{{0, 0, std::nullopt},
              {SimOp::add(1 * kSpacing, 0, kLen, 1), SimOp::commit(1 * kSpacing, kLen)}});
  // Reads at tensor 3's address because the alias, tensor 4, was mapped there above.
  p.sim.tasks.push_back(SimTask{
      {0, 1, 5u},
      {SimOp::add(5 * kSpacing, 3 * kSpacing, kLen, 2), SimOp::commit(5 * kSpacing, kLen)}});
  return p;
}

// Only tensor 0 to 1 runs on the device, adding 1; the caller's operators work from there within
// tensors 0 to 4, the only ones that exist.
TestProgram read_back_program(std::vector<npu_ir::Operator> ops,
                              std::vector<std::uint32_t> outputs) {
  TestProgram p;
  dag::CompiledParts& c = p.parts;
  const UnlabeledShape shape{{kLen / 4}};
  for (std::uint64_t t = 0; t <= 4; ++t) {
    c.lir.tensors.insert(ti(t),
                         npu_ir_common::Tensor::without_buffer(shape, ElementType::float32()));
    c.tensor_infos[static_cast<std::uint32_t>(t)] =
        dag::TensorInfo{shape, ElementType::float32(), kLen};
    c.lir.address_map[t] = t * kSpacing;
  }
  c.lir.external_operators = std::move(ops);
  npu_ir::PeExecution pe;
  pe.executions.push_back(load_store(0, 1));
  c.lir.pe_executions.push_back(pe);
  c.npu_tasks[{0, 0}] = npu::NpuTaskBody{0, 0, std::nullopt};
  c.inputs = {0};
  c.outputs = std::move(outputs);
  c.input_counts = {1};
  // Counts c.outputs, since the parameter has been moved from by now.
  c.output_counts = {c.outputs.size()};
  c.input_offsets = {0, 1};
  c.output_offsets = {0, c.outputs.size()};
  c.dram_usage = 5 * kSpacing;
  p.sim.tasks.push_back(
      SimTask{{0, 0, std::nullopt},
              {SimOp::add(1 * kSpacing, 0, kLen, 1), SimOp::commit(1 * kSpacing, kLen)}});
  return p;
}

Reply::Reply() {
  std::tie(tx, rx) = channel::bounded<OutputItem>(16);
}

// A timeout fails the test without ending it, so the caller must still check for an empty result.
std::optional<OutputItem> Reply::next(std::chrono::milliseconds deadline) {
  auto item = rx.recv_for(deadline);
  if (!item) {
    ADD_FAILURE() << "no answer within the deadline";
    return std::nullopt;
  }
  return std::move(*item);
}

// Success takes the whole wait, and an item that does arrive is consumed and lost to a later next.
bool Reply::quiet(std::chrono::milliseconds d) {
  return !rx.recv_for(d).has_value();
}

RunHarness::RunHarness(Build b, const std::string& knobs, bool calculator_double) : build(b) {
  if (calculator_double) calculator.emplace();
  // The simulator is configured before the NPU API is made from the device file.
  if (!knobs.empty()) {
    EXPECT_EQ(sim.sim().oskavel_sim_configure(knobs.c_str()), 0) << knobs;
  }
  rt = async_runtime::AsyncRuntime::start({.name = "run-test", .worker_threads = 3});
  auto config = std::make_shared<RuntimeConfig>();
  auto file = *device_api::DeviceFile::parse("/dev/npu0pe0-1");
  auto made = npu::make_npu_api(
      config, file,
      npu::NpuApiOptions{
          b == Build::SingleThread, {rt->executor(), operand_pool.get_executor()}, nullptr});
  // Throws because a fatal test assertion cannot be used in a constructor.
  if (!made) throw std::runtime_error(made.error().to_string());
  api = *made;
  std::tie(sched_tx, sched_rx) = channel::bounded<SchedulerEvent>(16);
}

RunHarness::~RunHarness() {
  // Threads, graph and areas are let go while the API is still up. The API object itself goes
  // last, after the runtime and the pool that serve as its executors have finished.
  free_.clear();
  graph.reset();
  areas = npu::DramAreas();
  if (api) {
    (void)api->stop().recv_for(5s);
  }
  rt->shutdown();
  operand_pool.join();
  api.reset();
}

void RunHarness::load(TestProgram program, std::size_t threads,
                      const std::function<void(dag::ModelEntry&)>& edit_graph) {
  npu_config::Config config;
  // One slice with a one-byte unit: host and device layouts agree.
  config.num_slices = 1;
  config.size_dram_bulk = 1;
  // Has to be set before build_dag, which takes the parts over.
  program.parts.program_binary = program.sim.encode();
  auto built = dag::build_dag(3, config, std::move(program.parts));
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  // The last chance to change the graph, which load_graph stores as const.
  if (edit_graph) edit_graph(*built);
  load_graph(std::move(*built), threads);
}

// Loads one device area per thread, each of the graph's dram_usage. If loading fails, the
// assertion leaves only this function, with no threads added to free_.
void RunHarness::load_graph(dag::ModelEntry entry, std::size_t threads) {
  graph = std::make_shared<const dag::ModelEntry>(std::move(entry));
  npu::ProgramView view;
  view.binary = graph->program_binary;
  view.area_count = threads;
  view.area_size = graph->dram_usage;
  auto loaded = api->load(view);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  areas = std::move(*loaded);
  for (auto& t : make_npu_threads(graph, areas.areas(), api)) free_.push_back(std::move(t));
}

void RunHarness::start(InferenceBatch batch, std::uint64_t model_index) {
  ASSERT_FALSE(free_.empty()) << "no free NPU thread";
  // Threads leave at the front and return at the back, so with several idle ones the runs rotate
  // through them.
  NpuThread thread = std::move(free_.front());
  free_.pop_front();
  thread.batch = std::move(batch);
  InferenceRun run(next_run_id++, std::make_unique<NpuThread>(std::move(thread)), sched_tx,
                   model_index);
  rt->spawn(InferenceRun::run(std::move(run)), "inference run");
}

// False means either a timeout or an event of another type, which is then consumed.
bool RunHarness::completed(std::chrono::milliseconds deadline) {
  auto event = sched_rx.recv_for(deadline);
  if (!event) return false;
  auto* done = std::get_if<InferenceCompleted>(&event->event);
  if (done == nullptr) return false;
  free_.push_back(std::move(*done->npu_thread));
  return true;
}

// Sends a batch of one request, waits for its answer, then takes the thread back, so calls can
// follow each other even with a single thread.
std::optional<OutputItem> RunHarness::run_one(std::vector<IndexedBuffer> inputs,
                                              std::optional<std::vector<std::uint32_t>> selection) {
  Reply reply;
  InferenceBatch batch;
  batch.contexts.push_back(buffer_of({7, 7, 7, 7, 7, 7, 7, 7}));
  batch.inputs = std::move(inputs);
  batch.reply_txs.push_back(reply.tx);
  batch.output_selections.push_back(std::move(selection));
  // Drops the local sender, leaving the copy in the batch.
  reply.tx.reset();
  start(std::move(batch));
  auto answer = reply.next();
  EXPECT_TRUE(completed()) << "the NPU thread did not come back";
  return answer;
}

std::size_t RunHarness::operand_slots_in_use() const {
  auto* threaded = dynamic_cast<npu::AsyncNpuApiImpl*>(api.get());
  // For an API of another type the cast gives null and the count is 0.
  return threaded ? threaded->operand_slots_in_use() : 0;
}

}  // namespace oskavel_rt_core::testing
