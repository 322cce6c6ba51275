// Model identifiers (counted per process, checked in a fresh process) and
// target IR names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "oskavel-compiler/src/model/model_id.h"

namespace oskavel_compiler {
namespace {

TEST(ModelId, PrintedForm) {
  EXPECT_EQ(to_string(ModelId{0}), "Model-0000");
  // Numbers are padded with zeros to at least four digits and never cut: 42 becomes 0042, while
  // 12345 keeps its five digits.
  EXPECT_EQ(to_string(ModelId{42}), "Model-0042");
  EXPECT_EQ(to_string(ModelId{12345}), "Model-12345");
  EXPECT_EQ(to_string(ModelId{4294967295u}), "Model-4294967295");
}

TEST(ModelIdProcess, FirstIdentifiersOfAProcess) {
  // This style starts the test program afresh for the child, so its counter begins at zero. A
  // plain fork would inherit the identifiers that other tests had already taken.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool ok = to_string(next_model_id()) == "Model-0000" &&
                        to_string(next_model_id()) == "Model-0001" &&
                        to_string(next_model_id()) == "Model-0002";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ModelId, NeverTheSameTwice) {
  const ModelId a = next_model_id();
  const ModelId b = next_model_id();
  // Only the difference is checked, as the starting value depends on which tests ran before.
  EXPECT_EQ(b.value, a.value + 1);
}

TEST(TargetIr, Names) {
  const std::pair<TargetIr, const char*> names[] = {
      {TargetIr::Dfg, "dfg"}, {TargetIr::Ldfg, "ldfg"}, {TargetIr::Cdfg, "cdfg"},
      {TargetIr::Gir, "gir"}, {TargetIr::Lir, "lir"},   {TargetIr::Enf, "enf"}};
  for (const auto& [ir, name] : names) {
    EXPECT_EQ(as_str(ir), name);
    EXPECT_EQ(*target_ir_from_str(name), ir);
  }
  // Formatting gives upper case, while `as_str` gives lower case.
  EXPECT_EQ(fmt::format("{}", TargetIr::Ldfg), "LDFG");
  EXPECT_EQ(static_cast<int>(TargetIr::Enf), 5);
  // Parsing wants the exact lower-case name: other case, a trailing space or an empty text gives
  // no value.
  for (const char* bad : {"ENF", "Enf", "enf ", "", "tflite"}) {
    EXPECT_FALSE(target_ir_from_str(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace oskavel_compiler
