// A TFLite model handed to the compiled-program reader in place of a
// compiled program becomes the `Tflite` form, which is never executable.
#include <gtest/gtest.h>

#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "npu-ir/tests/tflite/model_builder.h"

namespace npu_ir::tflite {
namespace {

using testing::build;
using testing::sample_spec;

TEST(TfliteProgramForm, AcceptedThroughTheFallback) {
  const auto bytes = build(sample_spec());
  auto ir = OskavelIr::from_bytes(bytes);
  ASSERT_TRUE(ir.has_value()) << ir.error().to_string();
  EXPECT_EQ(ir->kind(), OskavelIr::Kind::Tflite);
  EXPECT_EQ(ir->to_executable().error().to_string(), "OskavelIr is not an executable type!");
}

TEST(TfliteProgramForm, RefusedModelsAreUnsupported) {
  auto two = sample_spec();
  two.subgraphs->push_back(two.subgraphs->front());
  auto short_of_a_header = build(sample_spec());
  short_of_a_header.resize(9);
  EXPECT_EQ(OskavelIr::from_bytes(build(two)).error().to_string(),
            "Error: unsupported type of binary");
  EXPECT_EQ(OskavelIr::from_bytes(short_of_a_header).error().to_string(),
            "Bytecode should have a binary header");
}

}  // namespace
}  // namespace npu_ir::tflite
