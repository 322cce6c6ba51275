// Accepting and refusing TFLite models: the file identifier, the verifier,
// the one-subgraph rule, the index checks, and what an accepted model tells.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/tflite/tflite_model.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/tflite/model_builder.h"
#include "npu-utils/src/printed.h"

namespace npu_ir::tflite {
namespace {

using codec::testing::hex;
using testing::build;
using testing::ModelSpec;
using testing::sample_spec;

std::string outcome(std::span<const std::uint8_t> bytes) {
  auto m = TfliteModel::load(bytes);
  return m ? "accepted" : m.error().to_string();
}

std::string outcome(const ModelSpec& spec) {
  return outcome(build(spec));
}

// Written by hand from the file format, independent of our schema and its
// builder: Model { version: 3, subgraphs: [SubGraph { tensors: [Tensor {
// shape: [1, 4], type: INT8, buffer: 0, name: "x" }], inputs: [0],
// outputs: [0], name: "g" }], description: "hi", buffers: [Buffer {}] }.
// The fields sit at their positions in the format, so a schema that moved
// one would read other values here.
const std::vector<std::uint8_t> kHandWritten =
    hex("18 00 00 00  54 46 4c 33"                                         // root at 0x18, "TFL3"
        "0e 00 14 00  04 00 00 00 08 00 0c 00 10 00  00 00"                // Model vtable
        "10 00 00 00  03 00 00 00  0c 00 00 00  10 00 00 00  14 00 00 00"  // Model
        "01 00 00 00  2c 00 00 00"                                         // subgraphs
        "02 00 00 00  68 69 00 00"                                         // "hi"
        "01 00 00 00  08 00 00 00"                                         // buffers
        "04 00 04 00  04 00 00 00"                                         // Buffer vtable, Buffer
        "0e 00 14 00  04 00 08 00 0c 00 00 00 10 00  00 00"                // SubGraph vtable
        "10 00 00 00  10 00 00 00  14 00 00 00  18 00 00 00  1c 00 00 00"  // SubGraph
        "01 00 00 00  28 00 00 00"                                         // tensors
        "01 00 00 00  00 00 00 00"                                         // inputs
        "01 00 00 00  00 00 00 00"                                         // outputs
        "01 00 00 00  67 00 00 00"                                         // "g"
        "0c 00 14 00  04 00 10 00 0c 00 08 00"                             // Tensor vtable
        "0c 00 00 00  10 00 00 00  18 00 00 00  00 00 00 00  09 00 00 00"  // Tensor
        "02 00 00 00  01 00 00 00  04 00 00 00"                            // shape
        "01 00 00 00  78 00 00 00");                                       // "x"

TEST(TfliteModel, ReadsAHandWrittenFile) {
  ASSERT_EQ(kHandWritten.size(), 0xc4u);
  auto m = TfliteModel::load(kHandWritten);
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->version(), 3u);
  EXPECT_EQ(m->description(), "hi");
  EXPECT_TRUE(m->operator_codes().empty());
  EXPECT_EQ(std::vector(m->buffer_sizes().begin(), m->buffer_sizes().end()),
            std::vector<std::size_t>{0});
  const SubgraphInfo& g = m->subgraph();
  EXPECT_EQ(g.name, "g");
  EXPECT_EQ(g.tensors, (std::vector<TensorInfo>{{"x", {1, 4}, 9, 0}}));
  EXPECT_EQ(tensor_type_name(g.tensors[0].type), "INT8");
  EXPECT_EQ(g.inputs, std::vector{0});
  EXPECT_EQ(g.outputs, std::vector{0});
  EXPECT_TRUE(g.operators.empty());
}

// Also by hand: Model { version: 3, operator_codes: [OperatorCode {
// deprecated_builtin_code: 4, custom_code: "c", version: 2, builtin_code:
// 200 }], subgraphs: [SubGraph { operators: [Operator { opcode_index: 0,
// inputs: [-1], outputs: [] }] }], buffers: [Buffer { data: [7] }] }.
const std::vector<std::uint8_t> kHandWrittenOperators =
    hex("18 00 00 00  54 46 4c 33"                                         // root at 0x18, "TFL3"
        "0e 00 14 00  04 00 08 00 0c 00 00 00 10 00  00 00"                // Model vtable
        "10 00 00 00  03 00 00 00  0c 00 00 00  10 00 00 00  14 00 00 00"  // Model
        "01 00 00 00  20 00 00 00"                                         // operator_codes
        "01 00 00 00  40 00 00 00"                                         // subgraphs
        "01 00 00 00  78 00 00 00"                                         // buffers
        "0c 00 14 00  10 00 04 00 08 00 0c 00"                             // OperatorCode vtable
        "0c 00 00 00  10 00 00 00  02 00 00 00  c8 00 00 00  04 00 00 00"  // OperatorCode
        "01 00 00 00  63 00 00 00"                                         // "c"
        "0c 00 08 00  00 00 00 00 00 00 04 00"                             // SubGraph vtable
        "0c 00 00 00  04 00 00 00"                                         // SubGraph
        "01 00 00 00  10 00 00 00"                                         // operators
        "0a 00 10 00  04 00 08 00 0c 00  00 00"                            // Operator vtable
        "0c 00 00 00  00 00 00 00  08 00 00 00  0c 00 00 00"               // Operator
        "01 00 00 00  ff ff ff ff"                                         // inputs
        "00 00 00 00"                                                      // outputs
        "06 00 08 00  04 00  00 00"                                        // Buffer vtable
        "08 00 00 00  04 00 00 00"                                         // Buffer
        "01 00 00 00  07 00 00 00");                                       // data

TEST(TfliteModel, ReadsOperatorsFromAHandWrittenFile) {
  ASSERT_EQ(kHandWrittenOperators.size(), 0xc8u);
  auto m = TfliteModel::load(kHandWrittenOperators);
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->version(), 3u);
  EXPECT_EQ(m->description(), "");
  ASSERT_EQ(m->operator_codes().size(), 1u);
  EXPECT_EQ(m->operator_codes()[0], (OperatorCodeInfo{200, "c", 2}));
  EXPECT_EQ(std::vector(m->buffer_sizes().begin(), m->buffer_sizes().end()),
            std::vector<std::size_t>{1});
  SubgraphInfo expected;
  expected.operators = {{0, {-1}, {}}};
  EXPECT_EQ(m->subgraph(), expected);
}

TEST(TfliteModel, DescribesAnAcceptedModel) {
  const auto bytes = build(sample_spec());
  auto m = TfliteModel::load(bytes);
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->version(), 3u);
  EXPECT_EQ(m->description(), "cnn");
  EXPECT_EQ(m->subgraph(), sample_spec().subgraphs->front());
  ASSERT_EQ(m->operator_codes().size(), 2u);
  EXPECT_EQ(m->operator_codes()[0], (OperatorCodeInfo{0, "", 1}));
  EXPECT_EQ(m->operator_codes()[1], (OperatorCodeInfo{32, "Frob", 2}));
  EXPECT_EQ(std::vector(m->buffer_sizes().begin(), m->buffer_sizes().end()),
            (std::vector<std::size_t>{0, 0, 4}));
  EXPECT_EQ(m->input_names(), std::vector<std::string>{"x"});
  EXPECT_EQ(m->output_names(), std::vector<std::string>{"y"});
  ASSERT_NE(m->tensor(1), nullptr);
  EXPECT_EQ(m->tensor(1)->name, "w");
  EXPECT_EQ(m->tensor(3), nullptr);
  EXPECT_EQ(m->tensor(-1), nullptr);
  EXPECT_TRUE(std::ranges::equal(m->bytes(), bytes));
  EXPECT_EQ(npu_utils::debug(*m), fmt::format("TfliteModel {{ version: 3, description: \"cnn\", "
                                              "bytes: {}, tensors: 3, operators: 1 }}",
                                              bytes.size()));
}

TEST(TfliteModel, OwnsItsBytesWhateverTheirAlignment) {
  const auto bytes = build(sample_spec());
  // The same file one byte into a buffer, then the buffer overwritten.
  std::vector<std::uint8_t> shifted(bytes.size() + 1, 0);
  std::ranges::copy(bytes, shifted.begin() + 1);
  auto m = TfliteModel::load(std::span(shifted).subspan(1));
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  std::fill(shifted.begin(), shifted.end(), 0xee);
  EXPECT_TRUE(std::ranges::equal(m->bytes(), bytes));
  EXPECT_EQ(m->input_names(), std::vector<std::string>{"x"});

  const TfliteModel copy = *m;
  EXPECT_EQ(copy, *m);
  EXPECT_EQ(copy, *TfliteModel::load(bytes));
  auto other_spec = sample_spec();
  other_spec.description = "CNN";
  EXPECT_NE(copy, *TfliteModel::load(build(other_spec)));
  EXPECT_NE(copy, TfliteModel());
  EXPECT_TRUE(TfliteModel().bytes().empty());

  TfliteModel moved_from = copy;
  const TfliteModel moved_to = std::move(moved_from);
  EXPECT_EQ(moved_to, copy);
  EXPECT_EQ(moved_from.input_names(),
            std::vector<std::string>{"x"});  // NOLINT(bugprone-use-after-move)
}

TEST(TfliteModel, OperatorCodeIsTheLargerOfItsTwoFields) {
  struct Case {
    std::int8_t deprecated;
    std::int32_t builtin;
    std::int32_t code;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{3, 0, 3}, Case{127, 150, 150}, Case{32, 32, 32}}) {
    auto spec = sample_spec();
    spec.operator_codes[0].deprecated_builtin_code = c.deprecated;
    spec.operator_codes[0].builtin_code = c.builtin;
    auto m = TfliteModel::load(build(spec));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->operator_codes()[0].builtin_code, c.code) << int{c.deprecated} << " " << c.builtin;
  }
}

TEST(TfliteModel, ExactlyOneSubgraph) {
  const SubgraphInfo g = sample_spec().subgraphs->front();
  struct Case {
    std::optional<std::vector<SubgraphInfo>> subgraphs;
    std::string_view outcome;
  };
  const Case cases[] = {
      {std::nullopt, "multi subgraphs are not supported"},
      {std::vector<SubgraphInfo>{}, "multi subgraphs are not supported"},
      {std::vector{g}, "accepted"},
      {std::vector{g, g}, "multi subgraphs are not supported"},
      {std::vector{g, SubgraphInfo{}, g}, "multi subgraphs are not supported"},
  };
  for (const Case& c : cases) {
    auto spec = sample_spec();
    spec.subgraphs = c.subgraphs;
    EXPECT_EQ(outcome(spec), c.outcome) << (c.subgraphs ? c.subgraphs->size() : 99);
  }
}

TEST(TfliteModel, FileIdentifier) {
  struct Case {
    const char* identifier;
    std::string_view outcome;
  };
  for (const Case& c :
       {Case{"TFL3", "accepted"}, Case{"TFL2", "failed to load tflite model from buffer"},
        Case{"tfl3", "failed to load tflite model from buffer"},
        Case{nullptr, "failed to load tflite model from buffer"}}) {
    auto spec = sample_spec();
    spec.identifier = c.identifier;
    EXPECT_EQ(outcome(spec), c.outcome) << (c.identifier ? c.identifier : "none");
  }
}

TEST(TfliteModel, PrefixesAreRefusedUpToTrailingPadding) {
  // A file may end in padding after its last value (the string "x", the
  // byte vector [7] of the hand-written files); cutting only that leaves the
  // same model.
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::size_t used;
  };
  const auto built = build(sample_spec());
  for (const Case& c :
       {Case{built, built.size()}, Case{kHandWritten, 0xc2}, Case{kHandWrittenOperators, 0xc5}}) {
    ASSERT_EQ(outcome(c.bytes), "accepted");
    for (std::size_t n = 0; n < c.bytes.size(); ++n) {
      EXPECT_EQ(outcome(std::span(c.bytes).first(n)),
                n < c.used ? "failed to load tflite model from buffer" : "accepted")
          << n << " of " << c.bytes.size();
    }
  }
  EXPECT_EQ(outcome(std::span<const std::uint8_t>()), "failed to load tflite model from buffer");
}

void put_u32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) file.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(TfliteModel, CorruptedOffsetsAndLengthsAreCaughtByTheVerifier) {
  const std::vector<std::uint8_t> good = kHandWritten;
  struct Case {
    std::string_view what;
    std::size_t at;
    std::uint32_t value;
  };
  // Positions in the hand-written file above.
  const Case cases[] = {
      {"root offset past the end", 0x00, 0xc4},
      {"root offset onto itself", 0x00, 0},
      {"root offset negative", 0x00, 0xfffffff0},
      {"root offset misaligned", 0x00, 0x19},
      {"model vtable outside the file", 0x18, 0x7ffffff0},
      {"model vtable size past the end", 0x08, 0x0000ffff},
      {"subgraph vector offset past the end", 0x20, 0x1000},
      {"subgraph vector length", 0x2c, 0x40000000},
      {"description length", 0x34, 200},
      {"description without its terminating zero", 0x38, 0x00696868},
      {"tensor vector element offset", 0x74, 0xfffffff8},
      {"shape vector length", 0xb0, 0x10000000},
      {"last string length", 0xbc, 4},
  };
  for (const Case& c : cases) {
    auto bad = good;
    put_u32(bad, c.at, c.value);
    EXPECT_EQ(outcome(bad), "failed to load tflite model from buffer") << c.what;
  }
}

TEST(TfliteModel, CorruptedBuiltFileNeverReadsOutside) {
  // Every aligned word of a built file replaced by a large offset, and every
  // byte flipped: each result is one of the loader's answers (under the
  // sanitizers, without a read outside the file).
  const auto good = build(sample_spec());
  auto expect_an_answer = [](const std::vector<std::uint8_t>& bad, std::size_t at) {
    const std::string o = outcome(bad);
    EXPECT_TRUE(o == "accepted" || o == "failed to load tflite model from buffer" ||
                o == "multi subgraphs are not supported" || o == "failed to build")
        << at << ": " << o;
  };
  for (std::size_t at = 0; at + 4 <= good.size(); at += 4) {
    for (std::uint32_t value : {0x7ffffff0u, 0x00000100u, 0xffffffffu}) {
      auto bad = good;
      put_u32(bad, at, value);
      expect_an_answer(bad, at);
    }
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (std::uint8_t mask : {0x01, 0x80, 0xff}) {
      auto bad = good;
      bad[at] ^= mask;
      expect_an_answer(bad, at);
    }
  }
}

TEST(TfliteModel, IndicesMustNameWhatTheFileHolds) {
  struct Case {
    std::string_view what;
    void (*change)(ModelSpec&);
    std::string_view outcome;
  };
  const Case cases[] = {
      {"subgraph input past the tensors", [](ModelSpec& s) { s.subgraphs->front().inputs = {3}; },
       "failed to build"},
      {"subgraph output below -1", [](ModelSpec& s) { s.subgraphs->front().outputs = {-2}; },
       "failed to build"},
      {"operator input past the tensors",
       [](ModelSpec& s) {
         s.subgraphs->front().operators[0].inputs = {0, 3};
       },
       "failed to build"},
      {"operator output past the tensors",
       [](ModelSpec& s) { s.subgraphs->front().operators[0].outputs = {7}; }, "failed to build"},
      {"operator code index past the codes",
       [](ModelSpec& s) { s.subgraphs->front().operators[0].opcode_index = 2; }, "failed to build"},
      {"tensor buffer past the buffers",
       [](ModelSpec& s) { s.subgraphs->front().tensors[1].buffer = 3; }, "failed to build"},
      {"tensors but no buffers", [](ModelSpec& s) { s.buffers.reset(); }, "failed to build"},
      {"optional operator input",
       [](ModelSpec& s) {
         s.subgraphs->front().operators[0].inputs = {0, -1};
       },
       "accepted"},
      {"last operator code",
       [](ModelSpec& s) { s.subgraphs->front().operators[0].opcode_index = 1; }, "accepted"},
      {"last buffer", [](ModelSpec& s) { s.subgraphs->front().tensors[0].buffer = 2; }, "accepted"},
      {"empty subgraph without buffers",
       [](ModelSpec& s) {
         s.subgraphs->front() = SubgraphInfo{};
         s.buffers.reset();
       },
       "accepted"},
  };
  for (const Case& c : cases) {
    auto spec = sample_spec();
    c.change(spec);
    EXPECT_EQ(outcome(spec), c.outcome) << c.what;
  }
}

TEST(TfliteModel, NamesOfTensorsThatDoNotExist) {
  auto spec = sample_spec();
  spec.subgraphs->front().outputs = {2, -1};
  auto m = TfliteModel::load(build(spec));
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(m->input_names(), std::vector<std::string>{"x"});
  ASSERT_FALSE(m->output_names().has_value());
  EXPECT_EQ(m->output_names().error().to_string(), "tensor not found");
}

TEST(TfliteModel, TensorTypeNames) {
  EXPECT_EQ(tensor_type_name(0), "FLOAT32");
  EXPECT_EQ(tensor_type_name(9), "INT8");
  EXPECT_EQ(tensor_type_name(17), "INT4");
  EXPECT_EQ(tensor_type_name(100), "");
  EXPECT_EQ(tensor_type_name(-1), "");
}

}  // namespace
}  // namespace npu_ir::tflite
