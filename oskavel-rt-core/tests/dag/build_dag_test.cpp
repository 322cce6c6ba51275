// The task graph of a program with all four task kinds: tasks, readers and
// writers, placement sets, host buffers; build failures; readiness.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "oskavel-rt-core/src/dag/build_dag.h"
#include "oskavel-rt-core/src/dag/set_tensor_buffer.h"
#include "oskavel-rt-core/src/dag/tensor_sizes.h"
#include "oskavel-rt-core/tests/dag/sorted_indices.h"
#include "oskavel-telemetry/src/capture.h"

namespace oskavel_rt_core::dag {
namespace {

using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;
using npu_ir_common::UnlabeledShape;

constexpr std::uint64_t kLen = 4;  // float32 elements per tensor

Tensor empty_tensor() {
  return Tensor::without_buffer(UnlabeledShape{{kLen}}, ElementType::float32());
}
Tensor constant_tensor() {
  return *Tensor::create(UnlabeledShape{{kLen}}, ElementType::float32(),
                         npu_ir_common::Buffer::from_vec(std::vector<float>{1, 2, 3, 4}));
}

npu_ir::Operator op(npu_ir::OperatorOption option) {
  return {"op", std::move(option)};
}
TensorIndex ti(std::uint64_t i) {
  return TensorIndex{i};
}

npu_ir::Execution load_store(std::uint64_t in, std::uint64_t out) {
  npu_ir::Execution e;
  e.steps.emplace_back(npu_ir::Load{ti(in), 0});
  e.steps.emplace_back(npu_ir::Store{0, ti(out)});
  e.steps.push_back(npu_ir::ExecutionStep::barrier());
  return e;
}

// Task 0: CPU Add(1, const 2) → 3; task 1: alias [3] → 4; task 2:
// coalesce [5] → 6; task 3: NPU 0 → 1; task 4: NPU 4 → 5. Model input 0,
// outputs 3 and 6.
CompiledParts four_kinds() {
  CompiledParts p;
  for (std::uint64_t t = 0; t <= 6; ++t) {
    p.lir.tensors.insert(ti(t), t == 2 ? constant_tensor() : empty_tensor());
    p.tensor_infos[static_cast<std::uint32_t>(t)] =
        TensorInfo{UnlabeledShape{{kLen}}, ElementType::float32(), 4096};
    p.lir.address_map[t] = t * 4096;
  }
  p.lir.external_operators.push_back(op(npu_ir::op::Add{ti(1), ti(2), ti(3)}));
  p.lir.external_operators.push_back(op(npu_ir::op::Alias{{ti(3)}, ti(4), 0, {}}));
  p.lir.external_operators.push_back(op(npu_ir::op::Coalesce{{ti(5)}, ti(6), {}, {}}));
  npu_ir::PeExecution pe;
  pe.executions.push_back(load_store(0, 1));
  pe.executions.push_back(load_store(4, 5));
  p.lir.pe_executions.push_back(pe);
  p.npu_tasks[{0, 0}] = NpuTaskBody{0, 0, std::nullopt};
  p.npu_tasks[{0, 1}] = NpuTaskBody{0, 1, 5};
  p.profile_points = {{0, 1, 0, 1}, {0, 0, 3, 0}};
  p.inputs = {0};
  p.outputs = {3, 6};
  p.input_counts = {1};
  p.output_counts = {2};
  p.input_offsets = {0, 1};
  p.output_offsets = {0, 2};
  p.dram_usage = 7 * 4096;
  return p;
}

using testing::sorted;

TEST(BuildDag, AllFourTaskKinds) {
  auto built = build_dag(7, npu_config::Config{}, four_kinds());
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  const ModelEntry& m = *built;

  std::vector<std::string> tasks;
  for (const Task& t : m.tasks) tasks.push_back(npu_utils::debug(t));
  EXPECT_EQ(tasks, (std::vector<std::string>{
                       "Task { id: 0, inputs: [1, 2], outputs: [3], kind: CpuTask(0) }",
                       "Task { id: 1, inputs: [3], outputs: [4], kind: AliasTask(1) }",
                       "Task { id: 2, inputs: [5], outputs: [6], kind: CoalesceTask(2) }",
                       "Task { id: 3, inputs: [0], outputs: [1], kind: NpuTask(NpuTaskBody { "
                       "pe_id: 0, task_info_index: 0, entry: None }) }",
                       "Task { id: 4, inputs: [4], outputs: [5], kind: NpuTask(NpuTaskBody { "
                       "pe_id: 0, task_info_index: 1, entry: Some(5) }) }",
                   }));
  EXPECT_EQ(m.producers, (IndexMap<std::uint32_t>{{3, 0}, {4, 1}, {6, 2}, {1, 3}, {5, 4}}));
  EXPECT_EQ(m.consumers, (IndexMap<std::vector<std::uint32_t>>{
                             {1, {0}}, {2, {0}}, {3, {1}}, {5, {2}}, {0, {3}}, {4, {4}}}));
  EXPECT_EQ(sorted(m.alias_inputs), (std::set<std::uint32_t>{3}));  // made by a CPU task
  EXPECT_EQ(sorted(m.npu_to_host), (std::set<std::uint32_t>{1, 2, 3, 6}));
  EXPECT_EQ(sorted(m.host_to_npu), (std::set<std::uint32_t>{0, 4}));
  EXPECT_EQ(sorted(m.preloaded_tensors), (std::set<std::uint32_t>{2}));

  // Constant CPU input kept in the program's own storage, which the NPU
  // threads share; NPU→CPU tensor, coalesce output and model outputs get
  // fresh aligned buffers of the tensor's size.
  std::set<std::uint32_t> buffered;
  for (const auto& [t, b] : m.buffers) buffered.insert(t);
  EXPECT_EQ(buffered, (std::set<std::uint32_t>{1, 2, 3, 6}));
  EXPECT_EQ(m.buffers.at(2).kind(), oskavel_rt_core::npu::HostBuffer::Kind::Held);
  EXPECT_EQ(sorted(m.shared_buffers), (std::set<std::uint32_t>{2}));
  EXPECT_EQ(m.buffers.at(2).len(), 16u);
  for (std::uint32_t t : {1u, 3u, 6u}) {
    EXPECT_EQ(m.buffers.at(t).len(), 16u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.buffers.at(t).data()) % 4096, 0u);
  }
  std::set<std::uint64_t> cpu_tensors;
  for (const auto& [i, t] : m.cpu_tensors) cpu_tensors.insert(i.value);
  EXPECT_EQ(cpu_tensors, (std::set<std::uint64_t>{1, 2, 3}));

  EXPECT_EQ(
      std::vector<Requirement>(m.required_tensors.required(0).begin(),
                               m.required_tensors.required(0).end()),
      (std::vector<Requirement>{{1, TensorPlacement::HostDram}, {2, TensorPlacement::HostDram}}));
  EXPECT_EQ(m.required_tensors.required(4)[0], (Requirement{4, TensorPlacement::NpuDram}));

  // Kinds in order of first appearance; a kind-0 point names its operator.
  EXPECT_EQ(m.profile_info->operator_kinds, (std::vector<std::string>{"Load", "Store", "Barrier"}));
  ASSERT_EQ(m.profile_info->points.size(), 2u);
  EXPECT_EQ(m.profile_info->points[0].operator_kind_id, std::optional<std::uint64_t>(1));
  EXPECT_EQ(m.profile_info->points[1].operator_kind_id, std::nullopt);
  EXPECT_EQ(m.external_operators->size(), 3u);
  EXPECT_EQ(m.model_id, 7u);
  EXPECT_EQ(m.output_offsets, (std::vector<std::uint64_t>{0, 2}));
}

TEST(BuildDag, AliasInputsFromTheHostAndKeptTensorData) {
  CompiledParts p = four_kinds();
  // Tensor 7: static, without bytes; tensor 8: a constant no CPU task reads.
  for (std::uint64_t t : {7, 8}) {
    p.lir.tensors.insert(ti(t), t == 8 ? constant_tensor() : empty_tensor());
    p.tensor_infos[static_cast<std::uint32_t>(t)] =
        TensorInfo{UnlabeledShape{{kLen}}, ElementType::float32(), 4096};
    p.lir.address_map[t] = t * 4096;
  }
  p.lir.static_tensors = {ti(7)};
  // Besides the CPU task's 3, the alias reads the NPU task's 1, the model
  // input 0, and 7 and 8, which no task produces and the model does not feed.
  p.lir.external_operators[1] =
      op(npu_ir::op::Alias{{ti(3), ti(1), ti(0), ti(7), ti(8)}, ti(4), 0, {}});
  auto built = build_dag(7, npu_config::Config{}, std::move(p));
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  EXPECT_EQ(sorted(built->alias_inputs), (std::set<std::uint32_t>{0, 3}));
  // The CPU task's constant and the static tensor, even without bytes.
  EXPECT_EQ(sorted(built->preloaded_tensors), (std::set<std::uint32_t>{2, 7}));
  EXPECT_EQ(built->buffers.at(7).len(), 0u);
}

// A constant a CPU task reads, or the device is loaded with, is shared by
// the threads only while nobody writes it: a run hands a model output's
// buffer to the caller and takes a model input's from it, and a task's
// output replaces a tensor's bytes (an NPU task's is copied into them).
// What is shared is the program's own storage, marked constant, and a CPU
// task is handed that storage itself.
TEST(BuildDag, ConstantsAreSharedOnlyWhileNobodyWritesThem) {
  struct Case {
    const char* what;
    void (*change)(CompiledParts&);
    std::uint32_t tensor;
    bool shared;
  };
  // Tensor 7: a constant only the device reads (none of the tasks does).
  auto device_constant = [](CompiledParts& p) {
    p.lir.tensors.insert(ti(7), constant_tensor());
    p.tensor_infos[7] = TensorInfo{UnlabeledShape{{kLen}}, ElementType::float32(), 4096};
    p.lir.address_map[7] = 7 * 4096;
    p.lir.static_tensors = {ti(7)};
  };
  const Case cases[] = {
      {"read by a CPU task only", [](CompiledParts&) {}, 2, true},
      {"also a model output", [](CompiledParts& p) { p.outputs.push_back(2); }, 2, false},
      {"also a model input", [](CompiledParts& p) { p.inputs.push_back(2); }, 2, false},
      {"also a static tensor", [](CompiledParts& p) { p.lir.static_tensors = {ti(2)}; }, 2, true},
      {"a static tensor only the device reads", device_constant, 7, true},
      {"a static tensor an NPU task writes",
       [](CompiledParts& p) {
         p.lir.tensors.insert(ti(1), constant_tensor());
         p.lir.static_tensors = {ti(1)};
       },
       1, false},
  };
  for (const Case& c : cases) {
    CompiledParts p = four_kinds();
    c.change(p);
    const npu_ir_common::Buffer program = p.lir.tensors.get(ti(c.tensor)).value()->buffer();
    auto built = build_dag(7, npu_config::Config{}, std::move(p));
    ASSERT_TRUE(built.has_value()) << c.what << ": " << built.error().to_string();
    EXPECT_EQ(built->shared_buffers.contains(c.tensor), c.shared) << c.what;
    const oskavel_rt_core::npu::HostBuffer& kept = built->buffers.at(c.tensor);
    EXPECT_EQ(kept.kind(), c.shared ? oskavel_rt_core::npu::HostBuffer::Kind::Held
                                    : oskavel_rt_core::npu::HostBuffer::Kind::Vector)
        << c.what;
    EXPECT_EQ(kept.len(), 16u) << c.what;
    EXPECT_EQ(kept.is_constant(), c.shared) << c.what;
    EXPECT_EQ(program.is_constant(), c.shared) << c.what;
    EXPECT_EQ(kept.as_buffer().shares_storage_with(program), c.shared) << c.what;
    EXPECT_EQ(kept.as_buffer().is_constant(), c.shared) << c.what;
  }
}

// A constant that only f32 products read, all as one b, is held packed in
// place of its own storage, in the kept buffers and the CPU tasks' map
// alike (the program's storage is let go); any other reader, a read as
// another operand, or columns short of whole panels keep it as it is.
TEST(BuildDag, HoldsAWeightOnlyProductsReadPacked) {
  struct Case {
    const char* what;
    void (*change)(CompiledParts&);
    bool packed;
  };
  // Tensor 2 as a [1, 16] weight of a MatMul 1 x 2 -> 3.
  const auto matmul = [](CompiledParts& p) {
    std::vector<float> w(16);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i);
    p.lir.tensors.insert(ti(2), *Tensor::create(UnlabeledShape{{1, 16}}, ElementType::float32(),
                                                npu_ir_common::Buffer::from_vec(std::move(w))));
    p.lir.external_operators[0] = op(npu_ir::op::MatMul{ti(1), ti(2), ti(3)});
  };
  static void (*const base)(CompiledParts&) = matmul;
  const Case cases[] = {
      {"a MatMul's rhs", [](CompiledParts& p) { base(p); }, true},
      {"a MatMul's lhs and rhs",
       [](CompiledParts& p) {
         base(p);
         p.lir.external_operators[0] = op(npu_ir::op::MatMul{ti(2), ti(2), ti(3)});
       },
       false},
      {"also read by an alias",
       [](CompiledParts& p) {
         base(p);
         p.lir.external_operators[1] = op(npu_ir::op::Alias{{ti(3), ti(2)}, ti(4), 0, {}});
       },
       false},
      {"a static tensor too (no execution reads it)",
       [](CompiledParts& p) {
         base(p);
         p.lir.static_tensors = {ti(2)};
       },
       true},
      {"also loaded by an execution",
       [](CompiledParts& p) {
         base(p);
         p.lir.static_tensors = {ti(2)};
         p.lir.pe_executions[0].executions[0].steps.emplace(
             p.lir.pe_executions[0].executions[0].steps.begin(), npu_ir::Load{ti(2), 0});
       },
       false},
      {"columns short of a panel, packed at their own width",
       [](CompiledParts& p) {
         base(p);
         p.lir.tensors.insert(ti(2), constant_tensor());
         p.lir.tensors.get_mut(ti(2)).value()->set_shape(UnlabeledShape{{1, kLen}});
       },
       true},
      {"read by an Add", [](CompiledParts&) {}, false},
  };
  for (const Case& c : cases) {
    CompiledParts p = four_kinds();
    c.change(p);
    npu_ir_common::Buffer program = p.lir.tensors.get(ti(2)).value()->buffer();
    const std::vector<std::byte> bytes(program.as_slice().begin(), program.as_slice().end());
    auto built = build_dag(7, npu_config::Config{}, std::move(p));
    ASSERT_TRUE(built.has_value()) << c.what << ": " << built.error().to_string();
    const npu_ir_common::Buffer kept = built->buffers.at(2).as_buffer();
    EXPECT_EQ(kept.is_packed(), c.packed) << c.what;
    EXPECT_TRUE(kept.is_constant()) << c.what;
    EXPECT_EQ(kept.len(), bytes.size()) << c.what;
    EXPECT_TRUE(built->cpu_tensors.get(ti(2)).value()->buffer().shares_storage_with(kept))
        << c.what;
    // Packed, the program's own storage is held by nobody else.
    EXPECT_EQ(kept.shares_storage_with(program), !c.packed) << c.what;
    if (c.packed) {
      EXPECT_EQ(program.holder_count(), 1u) << c.what;
    }
    // 16 columns, one row: the panel is the row itself.
    EXPECT_TRUE(std::ranges::equal(kept.as_slice(), bytes)) << c.what;
  }
}

TEST(TensorByteSizes, InListOrderRepeatsKept) {
  const IndexMap<TensorInfo> infos{
      {7, TensorInfo{UnlabeledShape{{6}}, ElementType::float32(), 4096}},
      {3, TensorInfo{UnlabeledShape{{2, 1}}, ElementType::float32(), 4096}}};
  using Sizes = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
  const std::vector<std::pair<std::vector<std::uint32_t>, Sizes>> cases = {
      {{}, {}},
      {{7, 3}, {{24, 7}, {8, 3}}},
      {{3, 7, 3}, {{8, 3}, {24, 7}, {8, 3}}},
  };
  for (const auto& [indices, sizes] : cases) EXPECT_EQ(tensor_byte_sizes(indices, infos), sizes);
}

TEST(BuildDag, LogsStatisticsAndTheTraceDump) {
  oskavel_telemetry::ScopedCapture capture;
  ASSERT_TRUE(build_dag(0, npu_config::Config{}, four_kinds()).has_value());
  std::vector<std::string> lines;
  for (const auto& e : capture.events())
    if (e.target == "oskavel_rt_core::dag") lines.push_back(e.message);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "task statistics: TaskStats { cpu: 1, npu: 2, alias: 1, coalesce: 1 }");
  EXPECT_EQ(lines[1], "1 copied, 3 allocated of 7 buffers");
  EXPECT_EQ(lines[2],
            "Task and Tensor Details:\nAlias Inputs: [3]\n\nTasks:\n"
            "\tTask { id: 0, inputs: [1, 2], outputs: [3], kind: CpuTask(0) }\n"
            "\tTask { id: 1, inputs: [3], outputs: [4], kind: AliasTask(1) }\n"
            "\tTask { id: 2, inputs: [5], outputs: [6], kind: CoalesceTask(2) }\n"
            "\tTask { id: 3, inputs: [0], outputs: [1], kind: NpuTask(NpuTaskBody { pe_id: 0, "
            "task_info_index: 0, entry: None }) }\n"
            "\tTask { id: 4, inputs: [4], outputs: [5], kind: NpuTask(NpuTaskBody { pe_id: 0, "
            "task_info_index: 1, entry: Some(5) }) }\n\n"
            "Tensors with Allocated Buffers:\n"
            "\t[Tensor 1] buffer size: 16 B, loadable: false, aligned size: 4096 B\n"
            "\t[Tensor 2] buffer size: 16 B, loadable: false, aligned size: 4096 B\n"
            "\t[Tensor 3] buffer size: 16 B, loadable: false, aligned size: 4096 B\n"
            "\t[Tensor 6] buffer size: 16 B, loadable: false, aligned size: 4096 B\n\n");
}

TEST(BuildDag, DefectsOfTheProgramStopTheBuild) {
  struct Case {
    const char* what;
    void (*spoil)(CompiledParts&);
    const char* text;
  };
  const Case cases[] = {
      {"two writers",
       [](CompiledParts& p) {
         p.lir.external_operators.push_back(op(npu_ir::op::Sigmoid{ti(0), ti(3)}));
       },
       "Invalid state: [Task 0], [Task 3] have the same output 3"},
      {"index beyond 32 bits",
       [](CompiledParts& p) {
         p.lir.external_operators[0] = op(npu_ir::op::Add{ti(1ull << 32), ti(2), ti(3)});
       },
       "Failed to build tasks and maps, out of range integral type conversion attempted"},
      {"no task table entry", [](CompiledParts& p) { p.npu_tasks.erase({0, 1}); },
       "no NPU task for execution 1 of PE 0"},
      {"loaded tensor unknown",
       [](CompiledParts& p) { p.lir.pe_executions[0].executions[0] = load_store(40, 1); },
       "no tensor exists for 40"},
      {"profile point outside", [](CompiledParts& p) { p.profile_points = {{0, 0, 0, 9}}; },
       "profile point (0, 0, 9) is out of range"},
      // Constant data of a length its shape does not give, read by an
      // execution or kept for a CPU task.
      {"loaded constant of a wrong length",
       [](CompiledParts& p) {
         p.lir.tensors.get_mut(ti(0)).value()->buffer_mut() =
             npu_ir_common::Buffer::from_vec(std::vector<float>{1, 2, 3});
       },
       "Invalid buffer length(12 B) != (16 B) for [4] of f32"},
      {"kept constant of a wrong length",
       [](CompiledParts& p) {
         p.lir.tensors.get_mut(ti(2)).value()->buffer_mut() =
             npu_ir_common::Buffer::from_vec(std::vector<float>{1, 2, 3, 4, 5});
       },
       "Invalid buffer length(20 B) != (16 B) for [4] of f32"},
      {"output without a descriptor", [](CompiledParts& p) { p.tensor_infos.erase(6); },
       "no entry found for key"},
      // Its constant data gives it a buffer before outputs get theirs.
      {"kept output without a descriptor",
       [](CompiledParts& p) {
         p.outputs.push_back(2);
         p.tensor_infos.erase(2);
       },
       "no entry found for key"},
  };
  for (const Case& c : cases) {
    CompiledParts p = four_kinds();
    c.spoil(p);
    auto built = build_dag(0, npu_config::Config{}, std::move(p));
    ASSERT_FALSE(built.has_value()) << c.what;
    EXPECT_EQ(built.error().to_string(), c.text) << c.what;
  }
}

TEST(BuildDag, RepeatedInputAppearsTwiceAsReaderOnceAsRequirement) {
  CompiledParts p = four_kinds();
  p.lir.external_operators[0] = op(npu_ir::op::Add{ti(1), ti(1), ti(3)});
  auto m = build_dag(0, npu_config::Config{}, std::move(p));
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->consumers.at(1), (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(m->required_tensors.required(0).size(), 1u);

  // The task is emitted once, whatever the reports.
  Readiness r(m->required_tensors);
  std::vector<std::uint32_t> ready;
  r.mark(1, TensorPlacement::NpuDram, ready);  // wrong placement: not what it waits for
  EXPECT_TRUE(ready.empty());
  r.mark(1, TensorPlacement::HostDram, ready);
  r.mark(1, TensorPlacement::HostDram, ready);
  EXPECT_EQ(ready, (std::vector<std::uint32_t>{0}));
}

// Each row numbers the tensors differently: close together (a program's
// numbering, looked up by number) and spread out (looked up in a map); a
// report on a tensor no task waits for, above or between them, changes
// nothing.
TEST(Readiness, BothPlacementsRepeatsAndStartingTasks) {
  struct Numbers {
    const char* name;
    std::uint32_t a, b, unknown;
  };
  const Numbers rows[] = {
      {"close together", 7, 8, 100},
      {"spread out", 4000000007u, 3000000008u, 4294967295u},
  };
  for (const Numbers& n : rows) {
    SCOPED_TRACE(n.name);
    // Task 0 (CPU) and task 1 (NPU) read tensor a; task 2 reads a and b;
    // task 3 reads nothing.
    std::vector<Task> tasks = {
        {0, {n.a}, {}, TaskKind::cpu_task(0)},
        {1, {n.a}, {}, TaskKind::npu_task({})},
        {2, {n.a, n.b}, {}, TaskKind::alias_task(1)},
        {3, {}, {9}, TaskKind::npu_task({})},
    };
    ReadinessTable table = ReadinessTable::build(tasks);
    Readiness r(table);
    EXPECT_EQ(r.initially_ready(), (std::vector<std::uint32_t>{3}));

    std::vector<std::uint32_t> ready;
    std::vector<std::pair<std::uint32_t, MarkOutcome>> seen;
    auto observe = [&](std::uint32_t task, MarkOutcome o) { seen.emplace_back(task, o); };
    for (std::uint32_t other : {n.unknown, 9u, 0u}) r.mark(other, TensorPlacement::NpuDram, ready);
    EXPECT_TRUE(ready.empty());
    r.mark(n.a, TensorPlacement::NpuDram, ready, observe);
    EXPECT_EQ(ready, (std::vector<std::uint32_t>{1}));
    // Every reader is reached, in task order: task 0, which waits for the
    // tensor on the host, as one the report does not serve.
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::uint32_t, MarkOutcome>>{
                  {0, MarkOutcome::ReadyAgain}, {1, MarkOutcome::Ready}, {2, MarkOutcome::Ready}}));
    EXPECT_EQ(r.missing(0), (std::vector<Requirement>{{n.a, TensorPlacement::HostDram}}));
    EXPECT_EQ(r.missing(2), (std::vector<Requirement>{{n.b, TensorPlacement::NpuDram}}));
    r.mark(n.a, TensorPlacement::NpuDram, ready, observe);
    EXPECT_EQ(ready, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(seen.back(), std::make_pair(2u, MarkOutcome::ReadyAgain));
    r.mark(n.a, TensorPlacement::HostDram, ready);
    r.mark(n.b, TensorPlacement::NpuDram, ready);
    EXPECT_EQ(ready, (std::vector<std::uint32_t>{1, 0, 2}));

    // A fresh run starts from the table again.
    Readiness again(table);
    EXPECT_EQ(again.remaining(2), 2u);
  }
}

// Which tensors a run lets go once every task reading them has answered:
// only what CPU tasks alone write and read, with no buffer of the model's
// own, neither fed nor answered; a device, alias or coalesce reader keeps
// a tensor's buffer, as does a device writer.
TEST(BuildDag, TransientTensorsAreWhatOnlyCpuTasksWriteAndRead) {
  // 'c': CPU Add(in0, in1) -> out; 'n': an NPU task loading in0 and storing
  // out; 'a': an alias of the inputs; 'k': a coalesce of the inputs.
  struct Step {
    char kind;
    std::vector<std::uint64_t> in;
    std::uint64_t out;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::uint32_t> outputs;
    std::set<std::uint32_t> transient;
  };
  const Case cases[] = {
      {"a chain", {{'c', {0, 0}, 1}, {'c', {1, 1}, 2}, {'c', {2, 2}, 3}}, {3}, {1, 2}},
      {"a diamond",
       {{'c', {0, 0}, 1}, {'c', {1, 0}, 2}, {'c', {1, 1}, 3}, {'c', {2, 3}, 4}},
       {4},
       {1, 2, 3}},
      {"a tensor read again further on",
       {{'c', {0, 0}, 1}, {'c', {1, 1}, 2}, {'c', {2, 2}, 3}, {'c', {3, 1}, 4}},
       {4},
       {1, 2, 3}},
      {"a reader on a parallel branch is the device",
       {{'c', {0, 0}, 1}, {'c', {1, 1}, 2}, {'n', {1}, 3}, {'c', {2, 3}, 4}},
       {4},
       {2}},
      {"an answered tensor read on", {{'c', {0, 0}, 1}, {'c', {1, 1}, 2}}, {1, 2}, {}},
      {"an output nobody reads", {{'c', {0, 0}, 1}, {'c', {0, 0}, 2}}, {1}, {2}},
      {"read by an alias and a coalesce",
       {{'c', {0, 0}, 1}, {'c', {0, 0}, 2}, {'a', {1}, 3}, {'n', {3}, 5}, {'k', {2, 5}, 4}},
       {4},
       {}},
      {"a device output read on the host",
       {{'n', {0}, 1}, {'c', {1, 1}, 2}, {'c', {2, 2}, 3}},
       {3},
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompiledParts p;
    std::uint64_t last = 0;
    for (const Step& s : c.steps) last = std::max(last, s.out);
    for (std::uint64_t t = 0; t <= last; ++t) {
      p.lir.tensors.insert(ti(t), empty_tensor());
      p.tensor_infos[static_cast<std::uint32_t>(t)] =
          TensorInfo{UnlabeledShape{{kLen}}, ElementType::float32(), 4096};
      p.lir.address_map[t] = t * 4096;
    }
    npu_ir::PeExecution pe;
    for (const Step& s : c.steps) {
      std::vector<TensorIndex> in;
      for (std::uint64_t t : s.in) in.push_back(ti(t));
      if (s.kind == 'c')
        p.lir.external_operators.push_back(op(npu_ir::op::Add{in[0], in[1], ti(s.out)}));
      if (s.kind == 'a')
        p.lir.external_operators.push_back(op(npu_ir::op::Alias{in, ti(s.out), 0, {}}));
      if (s.kind == 'k')
        p.lir.external_operators.push_back(op(npu_ir::op::Coalesce{in, ti(s.out), {}, {}}));
      if (s.kind == 'n') {
        p.npu_tasks[{0, pe.executions.size()}] =
            NpuTaskBody{0, static_cast<std::uint8_t>(pe.executions.size()), std::nullopt};
        pe.executions.push_back(load_store(s.in[0], s.out));
      }
    }
    p.lir.pe_executions.push_back(pe);
    p.inputs = {0};
    p.outputs = c.outputs;
    p.input_counts = {1};
    p.output_counts = {c.outputs.size()};
    p.input_offsets = {0, 1};
    p.output_offsets = {0, c.outputs.size()};
    auto built = build_dag(1, npu_config::Config{}, std::move(p));
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    EXPECT_EQ(sorted(built->transient_tensors), c.transient);
  }
}

TEST(SetTensorBuffer, ReplacesAndChecksTheBuffer) {
  npu_ir_common::TensorMap map;
  map.insert(ti(3), empty_tensor());
  EXPECT_EQ(set_tensor_buffer(map, 7, {}).error().cause, "Failed to get tensor(7)");
  auto fits = npu_ir_common::Buffer::from_vec(std::vector<float>{5, 6, 7, 8});
  ASSERT_TRUE(set_tensor_buffer(map, 3, fits).has_value());
  EXPECT_EQ(map[ti(3)].buffer().len(), 16u);
  auto short_buffer = npu_ir_common::Buffer::from_vec(std::vector<float>{5});
  auto failed = set_tensor_buffer(map, 3, short_buffer);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, oskavel_rt_core::DeviceAccessError::Kind::FatalError);
  EXPECT_TRUE(failed.error().cause.starts_with("Failed to set buffer(3), "))
      << failed.error().cause;
  EXPECT_EQ(map[ti(3)].buffer().len(), 4u);  // the new buffer stays
}

}  // namespace
}  // namespace oskavel_rt_core::dag
