// A compiled program as the compile entry assembles it, converted into the
// task graph's input: the NPU task table, profile points and memory needs
// come from the description, the device sizes become aligned sizes.
#include "oskavel-rt-core/src/dag/from_compiled_program.h"

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir-common/src/shape/plain_shapes.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-utils/src/align.h"
#include "oskavel-compiler/src/api/assembly.h"
#include "oskavel-compiler/src/metadata/description_fields.h"
#include "oskavel-rt-core/src/dag/build_dag.h"
#include "oskavel-rt-core/src/dag/profile_hints.h"

namespace oskavel_rt_core::dag {
namespace {

using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;

Tensor tagged(std::uint64_t n) {
  return Tensor::without_buffer(
      npu_ir_common::TaggedShape({npu_ir_common::AxisTagSize{npu_ir_common::AxisTag::none(), n}}),
      ElementType::float32());
}

// Model input 0 goes through the device (execution (0, 0): load 0, store 1),
// then a CPU Sigmoid 1 -> 2, the model output.
npu_ir::Executable program() {
  npu_ir::Executable exe;
  auto& lir = exe.low_level_ir;
  lir.tensors.insert(TensorIndex{0}, tagged(5));
  lir.tensors.insert(TensorIndex{1}, tagged(5));
  lir.tensors.insert(TensorIndex{2}, Tensor::without_buffer(npu_ir_common::UnlabeledShape{{5}},
                                                            ElementType::float32()));
  lir.inputs = {TensorIndex{0}};
  lir.outputs = {TensorIndex{2}};
  lir.address_map = {{0, 0}, {1, 4096}};
  npu_ir::Execution e;
  e.steps.emplace_back(npu_ir::Load{TensorIndex{0}, 0});
  e.steps.emplace_back(npu_ir::Store{0, TensorIndex{1}});
  lir.pe_executions.push_back({{e}, {}});
  lir.external_operators.push_back({"m", npu_ir::op::Sigmoid{TensorIndex{1}, TensorIndex{2}}});
  exe.program_binary = {1, 2, 3};

  oskavel_compiler::set_memory_usage(exe.description, 8192, 512);
  oskavel_compiler::set_npu_task(exe.description, 0, 0, {2, 3, 7});
  for (std::uint8_t kind = 0; kind < oskavel_compiler::kProfilePointKinds; ++kind)
    oskavel_compiler::add_profile_point(exe.description, {0, 0, kind, 1, 9});
  return exe;
}

oskavel_compiler::CompiledProgram assembled(npu_ir::Executable exe) {
  // Bytes no reader knows: the inputs and outputs stay unnamed.
  const std::vector<std::uint8_t> junk = {0, 1, 2};
  const std::vector<oskavel_compiler::LoadedModel> models = {oskavel_compiler::LoadedModel(
      junk.size(), npu_ir_common::Buffer::copy_bytes(std::as_bytes(std::span(junk))),
      std::nullopt)};
  const std::vector<std::uint64_t> one = {1};
  EXPECT_TRUE(oskavel_compiler::check_representable(exe, 1, one, one));
  return oskavel_compiler::assemble_compiled_model(std::move(exe), models, one, one).program;
}

TEST(FromCompiledProgram, DescriptionFieldsReachTheTaskGraph) {
  npu_config::ScopedGlobalConfig chip(npu_config::tamrel_preset());
  const auto& config = npu_config::global_config();
  CompiledParts parts = to_compiled_parts(assembled(program()));

  // Tagged tensors round up to the DRAM bulk, the others to bulk x slices.
  EXPECT_EQ(parts.tensor_infos.at(0).aligned_size, npu_utils::align_up(20, config.size_dram_bulk));
  EXPECT_EQ(parts.tensor_infos.at(2).aligned_size,
            npu_utils::align_up(20, config.total_dram_bulk()));
  EXPECT_EQ(parts.model_count, 1u);
  EXPECT_EQ(parts.program_binary, (std::vector<std::uint8_t>{1, 2, 3}));

  auto built = build_dag(3, config, std::move(parts));
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  const ModelEntry& m = *built;
  ASSERT_EQ(m.tasks.size(), 2u);
  EXPECT_EQ(npu_utils::debug(m.tasks[1]),
            "Task { id: 1, inputs: [0], outputs: [1], kind: NpuTask(NpuTaskBody { pe_id: 2, "
            "task_info_index: 3, entry: Some(7) }) }");
  EXPECT_EQ(m.dram_usage, 8192u);
  EXPECT_EQ(m.sram_usage, 512u);
  EXPECT_EQ(m.dram_addresses.at(1), 4096u);
  EXPECT_EQ(m.inputs, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(m.outputs, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(m.input_offsets, (std::vector<std::uint64_t>{0, 1}));

  // Every kind in order; the operator index only for kinds 0 to 2, and the
  // kind-0 point names the step it points at (the store).
  ASSERT_EQ(m.profile_info->points.size(), 6u);
  for (std::uint8_t kind = 0; kind < 6; ++kind) {
    const ProfilePoint& p = m.profile_info->points[kind];
    EXPECT_EQ(p.kind, kind);
    EXPECT_EQ(p.operator_index, kind <= 2 ? 1u : 0u) << int{kind};
  }
  ASSERT_TRUE(m.profile_info->points[0].operator_kind_id.has_value());
  EXPECT_EQ(m.profile_info->operator_kinds[*m.profile_info->points[0].operator_kind_id], "Store");
}

// The host buffer of an output is as large as the program says: one the
// host cannot give fails the build with an error, not a stop.
TEST(FromCompiledProgram, AnOutputTheHostCannotHoldIsAnError) {
  npu_ir::Executable exe = program();
  const std::uint64_t huge = std::uint64_t{1} << 50;  // 4 PiB of floats
  exe.low_level_ir.tensors.insert(
      TensorIndex{2},
      Tensor::without_buffer(npu_ir_common::UnlabeledShape{{huge}}, ElementType::float32()));
  auto built = build_dag(0, npu_config::global_config(), to_compiled_parts(assembled(exe)));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(
      built.error().to_string(),
      fmt::format("memory allocation of {} bytes failed (host buffer of tensor 2)", huge * 4));
}

TEST(ProfileHints, OnePerPointInOrderNamedByTheOperatorKind) {
  auto built = build_dag(0, npu_config::global_config(), to_compiled_parts(assembled(program())));
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  auto hints = profile_hints(*built->profile_info);
  ASSERT_TRUE(hints) << hints.error().to_string();
  ASSERT_EQ((*hints)->size(), 6u);
  for (std::uint8_t kind = 0; kind < 6; ++kind) {
    const auto& h = (**hints)[kind];
    EXPECT_EQ(static_cast<std::uint8_t>(h.kind), kind);
    EXPECT_EQ(h.name, kind == 0 ? "Store" : "");
    EXPECT_EQ(h.instruction_index, kind <= 2 ? 1u : 0u);
  }

  ProfileInfo wide;
  wide.points.push_back({0, std::uint64_t{1} << 32, 4, 0, std::nullopt});
  auto refused = profile_hints(wide);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "profile point 0 (0, 4294967296, kind 4, 0) does not fit a device hint");
}

TEST(FromCompiledProgram, AMissingTaskTableEntryFailsTheBuild) {
  npu_ir::Executable exe = program();
  exe.description.pair_map.clear();
  auto built = build_dag(0, npu_config::global_config(), to_compiled_parts(assembled(exe)));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().to_string(), "no NPU task for execution 0 of PE 0");
}

}  // namespace
}  // namespace oskavel_rt_core::dag
