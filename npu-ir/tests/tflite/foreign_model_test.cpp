// The compiled-program reader hands inputs that name no level to the TFLite
// loader: a program type with a TFLite form receives the model, and anything
// the loader refuses stays "Error: unsupported type of binary".
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/codec/program_container.h"
#include "npu-ir/tests/tflite/model_builder.h"

// g++ 12 at -O1 takes the moved-from TFLite model's reference count, moved
// through the program variant, for uninitialised (a false positive). For this
// file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace npu_ir::tflite {
namespace {

using testing::build;
using testing::sample_spec;

struct LevelPayload {
  codec::ProgramLevel level;
};

// A program type with a TFLite form, as the decoded program has.
struct ModelProgram : std::variant<TfliteModel, LevelPayload> {
  using variant::variant;
  static ModelProgram tflite(TfliteModel m) { return ModelProgram(std::move(m)); }
};

template <typename Program>
codec::DecodeResult<Program> read_level(codec::ProgramLevel level, codec::Reader&) {
  return Program(LevelPayload{level});
}

template <typename Program>
npu_utils::Result<Program> decode(std::span<const std::uint8_t> bytes) {
  return codec::decode_program<Program>(bytes, read_level<Program>);
}

template <typename Program>
std::string error_of(std::span<const std::uint8_t> bytes) {
  auto p = decode<Program>(bytes);
  return p ? "decoded" : p.error().to_string();
}

TEST(ForeignModel, TfliteModelsBecomeTheTfliteForm) {
  const auto bytes = build(sample_spec());
  auto m = decode<ModelProgram>(bytes);
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  ASSERT_EQ(m->index(), 0u);
  const auto& model = std::get<TfliteModel>(*m);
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
    EXPECT_EQ(error_of<ModelProgram>(bytes), "Error: unsupported type of binary") << bytes.size();
  }
}

TEST(ForeignModel, ContainersAreNeverOfferedToTheLoader) {
  // A model file behind a container header is read as the level it names.
  const auto model = build(sample_spec());
  const auto bytes = codec::encode_program(codec::ProgramLevel::Gir, model);
  auto p = decode<ModelProgram>(bytes);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(std::get<LevelPayload>(*p).level, codec::ProgramLevel::Gir);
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

#pragma GCC diagnostic pop
