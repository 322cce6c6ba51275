// Decoding whole compiled programs of every level, the checksum, the header
// checks, and the conversion to an executable.
#include <gtest/gtest.h>

#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/program/sample_program.h"
#include "npu-ir/tests/tflite/model_builder.h"

namespace npu_ir {
namespace {

using codec::ProgramLevel;
using codec::testing::to_hex;
using testing::add_operator;
using testing::sigmoid_operator;

// Builds one program per level, sends it through to_bytes and from_bytes, and compares value, kind
// and bytes. The graph layouts are also compared with bytes put together field by field, and
// damaged headers and payloads are reduced to one string by error_of, which gives either the
// decoded kind or the error text. The remaining cases fix which forms convert to an executable and
// how foreign models behave. The sample builders return fresh values, so no test depends on
// another.
std::string error_of(std::span<const std::uint8_t> bytes) {
  auto r = OskavelIr::from_bytes(bytes);
  return r ? std::string("decoded ") + std::string(r->kind_name()) : r.error().to_string();
}

// The add writes tensor 4 and the sigmoid reads it, yet sample_tensors holds just 1 to 3. Decoding
// therefore has to accept an index that is missing from the tensor map.
Graph sample_graph() {
  return Graph(testing::sample_tensors(), {{1}, {2}}, {{3}},
               {add_operator("a", 1, 2, 4), sigmoid_operator("s", 4, 3)});
}

// The middle cluster is empty on purpose, so a zero count between two filled clusters is part of
// the encoding. The sigmoid "x" belongs to a separate list after the clusters.
ClusteredGraph sample_clustered() {
  return ClusteredGraph{testing::sample_tensors(),
                        {{1}},
                        {{3}},
                        {{add_operator("a", 1, 2, 4)}, {}, {sigmoid_operator("s", 4, 3)}},
                        {sigmoid_operator("x", 3, 3)}};
}

// The empty list before {0, 1, 7} takes up eight zero bytes in the encoding. A layout that skipped
// it would shift the numbers behind it.
GraphIr sample_graph_ir() {
  return GraphIr{testing::sample_tensors(),
                 {{2}},
                 {{1}, {3}},
                 {{sigmoid_operator("s", 2, 1)}, {add_operator("a", 1, 1, 3)}},
                 {},
                 {0, 1, 7}};
}

TEST(OskavelIr, EveryLevelDecodesAsItsForm) {
  struct Case {
    OskavelIr ir;
    std::string_view kind;
    std::string_view tag;
  };
  LowLevelIr lir = testing::sample_executable().low_level_ir;
  // Tags are three lower-case bytes, so the four-letter kinds lose their last letter: Ldfg becomes
  // "ldf" and Cdfg "cdf".
  const Case cases[] = {
      {OskavelIr::dfg(sample_graph()), "Dfg", "dfg"},
      {OskavelIr::ldfg(sample_graph()), "Ldfg", "ldf"},
      {OskavelIr::cdfg(sample_clustered()), "Cdfg", "cdf"},
      {OskavelIr::gir(sample_graph_ir()), "Gir", "gir"},
      {OskavelIr::lir(lir), "Lir", "lir"},
      {OskavelIr::enf(testing::sample_executable()), "Enf", "enf"},
  };
  for (const auto& c : cases) {
    const auto bytes = c.ir.to_bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), c.tag);
    auto back = OskavelIr::from_bytes(bytes);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(back.has_value()) << c.kind << ": " << back.error().to_string();
    EXPECT_EQ(back->kind_name(), c.kind);
    EXPECT_EQ(*back, c.ir);
    // Equal values could still encode differently, so the bytes are compared as well as the
    // decoded form.
    EXPECT_EQ(to_hex(back->to_bytes()), to_hex(bytes));
    // Apart, the header and the payload are the same bytes; the payload was
    // written into storage of its final size (its first pass counted every
    // byte the second wrote).
    const auto parts = c.ir.to_parts();
    std::vector<std::uint8_t> joined(parts.header.begin(), parts.header.end());
    joined.insert(joined.end(), parts.payload.begin(), parts.payload.end());
    EXPECT_EQ(to_hex(joined), to_hex(bytes)) << c.kind;
    EXPECT_EQ(parts.payload.capacity(), parts.payload.size()) << c.kind;
  }
}

TEST(OskavelIr, GraphLevelsLayTheirFieldsOut) {
  using testing::ByteBuilder;
  ByteBuilder g;
  // The tensor map comes from the codec itself, so this test pins the fields after it and not the
  // map's own layout.
  g.raw(codec::encode(testing::sample_tensors()));
  // Two entries 1 and 2, then one entry 3, then the count of the two operators that follow.
  g.u64(2).u64(1).u64(2).u64(1).u64(3).u64(2);
  testing::put_add(g, "a", 1, 2, 4);
  testing::put_sigmoid(g, "s", 4, 3);
  EXPECT_EQ(to_hex(codec::encode(sample_graph())), to_hex(g.bytes()));

  ByteBuilder c;
  c.raw(codec::encode(testing::sample_tensors()));
  c.u64(1).u64(1).u64(1).u64(3);
  // Three clusters, the first with one operator.
  c.u64(3).u64(1);
  testing::put_add(c, "a", 1, 2, 4);
  // Zero for the empty second cluster, then one operator in the third.
  c.u64(0).u64(1);
  testing::put_sigmoid(c, "s", 4, 3);
  // The operator list outside the clusters has a count of its own.
  c.u64(1);
  testing::put_sigmoid(c, "x", 3, 3);
  EXPECT_EQ(to_hex(codec::encode(sample_clustered())), to_hex(c.bytes()));

  ByteBuilder r;
  r.raw(codec::encode(testing::sample_tensors()));
  // One entry 2, then two entries 1 and 3.
  r.u64(1).u64(2).u64(2).u64(1).u64(3);
  r.u64(2).u64(1);
  testing::put_sigmoid(r, "s", 2, 1);
  r.u64(1);
  testing::put_add(r, "a", 1, 1, 3);
  // The empty list still writes its count; the next line is the count 3 and the numbers 0, 1 and
  // 7.
  r.u64(0);
  r.u64(3).u64(0).u64(1).u64(7);
  EXPECT_EQ(to_hex(codec::encode(sample_graph_ir())), to_hex(r.bytes()));
}

TEST(OskavelIr, HeaderAndChecksum) {
  // The header is ten bytes: the tag at 0 to 2, the stored checksum at 3 to 6 and the version
  // bytes up to 9. The offsets below depend on this split.
  const auto good = OskavelIr::gir(sample_graph_ir()).to_bytes();
  EXPECT_EQ(error_of(good), "decoded Gir");

  // Shorter than a header, whatever it holds.
  EXPECT_EQ(error_of(std::span(good).first(9)), "Bytecode should have a binary header");
  // A header with no payload: the payload's own decoding error.
  EXPECT_EQ(error_of(codec::encode_program(ProgramLevel::Enf, {})),
            "io error: unexpected end of file");

  // One bit of the stored checksum.
  auto bad_crc = good;
  // Bytes 3 and 6 are the two ends of the stored checksum, so a comparison that dropped either end
  // would show.
  bad_crc[3] ^= 0x01;
  EXPECT_EQ(error_of(bad_crc), "Error: cyclic redundancy check failed");
  bad_crc = good;
  bad_crc[6] ^= 0x80;
  EXPECT_EQ(error_of(bad_crc), "Error: cyclic redundancy check failed");

  // An undecodable payload reports the decoding error, not the checksum.
  auto cut = std::vector<std::uint8_t>(good.begin(), good.end() - 1);
  EXPECT_EQ(error_of(cut), "io error: unexpected end of file");

  // Trailing bytes are ignored but covered by the checksum.
  auto payload = std::vector<std::uint8_t>(good.begin() + 10, good.end());
  payload.push_back(0xab);
  // encode_program computes a checksum over the lengthened payload, so the extra byte is accepted.
  // Below, the same byte is appended behind the old checksum and is refused.
  EXPECT_EQ(error_of(codec::encode_program(ProgramLevel::Gir, payload)), "decoded Gir");
  auto trailing = good;
  trailing.push_back(0xab);
  EXPECT_EQ(error_of(trailing), "Error: cyclic redundancy check failed");

  // The version bytes are kept but never checked.
  auto version = good;
  // The stored checksum is left as it was and the program still decodes, so the checksum does not
  // cover these bytes either.
  version[7] = 0xff;
  version[9] = 0x01;
  EXPECT_EQ(error_of(version), "decoded Gir");
}

TEST(OskavelIr, KindBytesAreExact) {
  // Dfg and Ldfg are built here from the same graph, so the tag alone tells the two apart.
  auto ldfg = OskavelIr::ldfg(sample_graph()).to_bytes();
  EXPECT_EQ(error_of(ldfg), "decoded Ldfg");
  // Upper case, or any other three bytes, is no kind.
  for (std::string_view kind : {"LDF", "ldg", "enF", "\0\0\0"}) {
    auto other = ldfg;
    std::copy(kind.begin(), kind.begin() + 3, other.begin());
    EXPECT_EQ(error_of(other), "Error: unsupported type of binary") << kind;
  }
}

TEST(OskavelIr, OnlyAnExecutableConverts) {
  const OskavelIr forms[] = {OskavelIr::dfg(sample_graph()),
                             OskavelIr::ldfg(sample_graph()),
                             OskavelIr::cdfg(sample_clustered()),
                             OskavelIr::gir(sample_graph_ir()),
                             OskavelIr::lir(LowLevelIr{}),
                             OskavelIr::tflite(tflite::TfliteModel()),
                             OskavelIr::onnx({})};
  // Even the low-level form is refused, although an executable contains one. try_from reports an
  // error value, while as_executable signals the same thing with a null pointer.
  for (const auto& ir : forms) {
    auto e = Executable::try_from(ir);
    ASSERT_FALSE(e.has_value()) << ir.kind_name();
    EXPECT_EQ(e.error().to_string(), "OskavelIr is not an executable type!");
    EXPECT_EQ(ir.as_executable(), nullptr);
  }
  // A form that came out of the decoder has to be refused in the same way as one built directly.
  auto decoded = OskavelIr::from_bytes(OskavelIr::gir(sample_graph_ir()).to_bytes());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(Executable::try_from(*decoded).error().to_string(),
            "OskavelIr is not an executable type!");
}

TEST(OskavelIr, ForeignModelsHaveNoContainer) {
  EXPECT_EQ(OskavelIr::tflite({}).level(), std::nullopt);
  // Asking for container bytes of a foreign model breaks a precondition, so it throws instead of
  // returning an error. Callers can test level() first, which is empty for such a model.
  EXPECT_THROW((void)OskavelIr::tflite({}).to_bytes(), npu_utils::InvariantViolation);
  EXPECT_THROW((void)OskavelIr::onnx({}).to_bytes(), npu_utils::InvariantViolation);
  EXPECT_EQ(OskavelIr::enf(Executable{}).level(), ProgramLevel::Enf);
}

TEST(OskavelIr, TfliteModelIsTakenWhole) {
  const auto bytes = tflite::testing::build(tflite::testing::sample_spec());
  // The model bytes go in without a container header, and from_bytes has to recognise them by
  // their content.
  auto ir = OskavelIr::from_bytes(bytes);
  ASSERT_TRUE(ir.has_value()) << ir.error().to_string();
  EXPECT_EQ(ir->kind(), OskavelIr::Kind::Tflite);
  // The TFLite model is the alternative at index 0, so reordering the alternatives would break
  // this access.
  const auto& model = std::get<0>(*ir);
  EXPECT_TRUE(std::ranges::equal(model.bytes(), bytes));
  EXPECT_EQ(Executable::try_from(*ir).error().to_string(), "OskavelIr is not an executable type!");
  // Nine bytes are never a model.
  EXPECT_EQ(error_of(std::span(bytes).first(9)), "Bytecode should have a binary header");
  EXPECT_EQ(npu_utils::debug(*ir), "Tflite(" + npu_utils::debug(model) + ")");
}

TEST(OskavelIr, DebugFormNamesTheForm) {
  const std::string lir = npu_utils::debug(OskavelIr::lir(LowLevelIr{}));
  // The text for the empty tensor map is taken from its own debug form, so a change there does not
  // fail this test.
  EXPECT_EQ(lir, "Lir(LowLevelIr { tensors: " + codec::debug_string(npu_ir_common::TensorMap{}) +
                     ", inputs: [], outputs: [], static_tensors: [], address_map: {}, "
                     "pe_executions: [], external_operators: [] })");
}

}  // namespace
}  // namespace npu_ir
