// The compiled-program reader hands inputs that name no level to the TFLite
// loader: a program type with a TFLite form receives the model, and anything
// the loader refuses stays "Error: unsupported type of binary".
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/codec/program_container.h"
#include "npu-ir/tests/tflite/model_builder.h"

namespace npu_ir::tflite {
namespace {

using testing::build;
using testing::sample_spec;

// A program type with a TFLite form, as the decoded program has.
struct LevelPayload {
  codec::ProgramLevel level;
  friend bool operator==(const LevelPayload&, const LevelPayload&) = default;
};
using Program = std::variant<TfliteModel, LevelPayload>;

codec::DecodeResult<Program> read_level(codec::ProgramLevel level, codec::Reader&) {
  return Program(LevelPayload{level});
}

std::string error_of(const npu_utils::Result<Program>& p) {
  return p ? "decoded" : p.error().to_string();
}

TEST(ForeignModel, TfliteModelsBecomeTheTfliteForm) {
  const auto bytes = build(sample_spec());
  auto p = codec::decode_program<Program>(bytes, read_level);
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  ASSERT_TRUE(std::holds_alternative<TfliteModel>(*p));
  const auto& model = std::get<TfliteModel>(*p);
  // The whole input, its first ten bytes included.
  EXPECT_TRUE(std::ranges::equal(model.bytes(), bytes));
  EXPECT_EQ(model.input_names(), std::vector<std::string>{"x"});
}

TEST(ForeignModel, RefusedModelsAreUnsupportedBinaries) {
  auto two_subgraphs = sample_spec();
  two_subgraphs.subgraphs->push_back(two_subgraphs.subgraphs->front());
  auto bad_index = sample_spec();
  bad_index.subgraphs->front().inputs = {9};
  auto no_identifier = sample_spec();
  no_identifier.identifier = nullptr;
  auto cut = build(sample_spec());
  cut.pop_back();
  const std::vector<std::vector<std::uint8_t>> inputs = {build(two_subgraphs), build(bad_index),
                                                         build(no_identifier), cut,
                                                         std::vector<std::uint8_t>(10, 0)};
  for (const auto& bytes : inputs) {
    EXPECT_EQ(error_of(codec::decode_program<Program>(bytes, read_level)),
              "Error: unsupported type of binary")
        << bytes.size();
  }
}

TEST(ForeignModel, ProgramTypesWithoutATfliteFormRefuseModels) {
  const auto bytes = build(sample_spec());
  auto p = codec::decode_program<LevelPayload>(
      bytes, [](codec::ProgramLevel level, codec::Reader&) -> codec::DecodeResult<LevelPayload> {
        return LevelPayload{level};
      });
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().to_string(), "Error: unsupported type of binary");
}

}  // namespace
}  // namespace npu_ir::tflite
