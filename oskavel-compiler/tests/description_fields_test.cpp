// The description fields that carry memory needs, the NPU task table and the
// profile points survive the program's encoding and read back as written.
#include "oskavel-compiler/src/metadata/description_fields.h"

#include <gtest/gtest.h>

#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "npu-utils/src/invariant.h"

namespace oskavel_compiler {
namespace {

TEST(DescriptionFields, WrittenFieldsReadBackAfterEncoding) {
  npu_ir::Executable exe;
  set_memory_usage(exe.description, 1u << 20, 4096);
  // One task leaves its last field empty and the other fills it, so the encoding must keep
  // "absent" apart from a number, here one close to the top of 32 bits.
  set_npu_task(exe.description, 0, 0, {0, 0, std::nullopt});
  set_npu_task(exe.description, 1, 3, {1, 255, 0xfffffffeu});
  // The last two columns are zero wherever the kind does not store them; otherwise the whole-list
  // comparison below would fail. Kind 0 keeps operator 7 but no completion, kind 3 keeps
  // completion 4 but no operator, and kinds 4 and 5 keep neither.
  const std::vector<ProfilePointEntry> points = {
      {0, 0, 0, 7, 0}, {0, 1, 1, 8, 3}, {0, 1, 2, 9, 4},
      {0, 1, 3, 0, 4}, {1, 3, 4, 0, 0}, {1, 3, 5, 0, 0},
  };
  for (const auto& p : points) add_profile_point(exe.description, p);

  auto decoded = npu_ir::OskavelIr::from_bytes(npu_ir::OskavelIr::enf(exe).to_bytes());
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  // A reference into `decoded`, which must outlive it. The checks read this copy and not `exe`, so
  // they see what went through the bytes.
  const npu_ir::ProgramDescription& d = decoded->as_executable()->description;
  EXPECT_EQ(dram_usage(d), 1u << 20);
  EXPECT_EQ(sram_usage(d), 4096u);
  EXPECT_EQ(npu_task_table(d),
            (NpuTaskTable{{{0, 0}, {0, 0, std::nullopt}}, {{1, 3}, {1, 255, 0xfffffffeu}}}));
  EXPECT_EQ(profile_points(d), points);
  // A kind-0 point is named by the step it points at.
  EXPECT_EQ(d.entries[0].value.step(), std::optional<std::uint64_t>(7));
  // The second point has kind 1: it carries operator index 8, yet its entry names no step.
  EXPECT_EQ(d.entries[1].value.step(), std::nullopt);
}

TEST(DescriptionFields, OperatorIndexAndCompletionOnlyWhereTheKindHasThem) {
  npu_ir::ProgramDescription d;
  // Every kind gets the same 11 and 6, so a zero read back shows that the kind does not keep that
  // value.
  for (std::uint8_t kind = 0; kind < kProfilePointKinds; ++kind)
    add_profile_point(d, {2, 5, kind, 11, 6});
  const auto read = profile_points(d);
  ASSERT_EQ(read.size(), 6u);
  for (std::uint8_t kind = 0; kind < kProfilePointKinds; ++kind) {
    EXPECT_EQ(read[kind].kind, kind);
    EXPECT_EQ(read[kind].pe_index, 2u);
    EXPECT_EQ(read[kind].execution_index, 5u);
    EXPECT_EQ(read[kind].operator_index, kind <= 2 ? 11u : 0u) << int{kind};
    EXPECT_EQ(read[kind].completion, kind >= 1 && kind <= 3 ? 6 : 0) << int{kind};
  }
  try {
    add_profile_point(d, {0, 0, 6, 0, 0});
    FAIL() << "kind 6 accepted";
  } catch (const npu_utils::InvariantViolation& e) {
    EXPECT_EQ(e.text(), "profile point kind 6 is not one of 0 to 5");
  }
}

}  // namespace
}  // namespace oskavel_compiler
