// The compiled-program container: header, kind dispatch, checksum after
// decoding, and the fallback for inputs that name no level.
#include <gtest/gtest.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/codec/program_container.h"
#include "npu-ir/tests/codec/sample_types.h"
#include "npu-ir/tests/codec/testing.h"

namespace npu_ir::codec {
namespace {

using sample::Point;
using testing::concat;
using testing::hex;
using testing::to_hex;

struct TestProgram {
  ProgramLevel level;
  Point point;
};

DecodeResult<TestProgram> read_point_level(ProgramLevel level, Reader& r) {
  return TestProgram{level, TRY(read<Point>(r))};
}

npu_utils::Result<TestProgram> decode_point_program(std::span<const std::uint8_t> bytes) {
  return decode_program<TestProgram>(bytes, read_point_level);
}

std::string program_error_of(std::span<const std::uint8_t> bytes) {
  auto r = decode_point_program(bytes);
  return r ? "decoded" : r.error().to_string();
}

// Point { x: 1, y: 2 }; its CRC-32 is 0x0381177c.
const auto kPayload = hex("01 00 00 00 02 00 00 00");

TEST(ProgramContainer, HandWrittenContainer) {
  const auto bytes = hex("64 66 67  7c 17 81 03  00 00 00  01 00 00 00 02 00 00 00");
  auto p = decode_point_program(bytes);
  ASSERT_TRUE(p.has_value()) << p.error().to_string();
  EXPECT_EQ(p->level, ProgramLevel::Dfg);
  EXPECT_EQ(p->point.y, 2);
  EXPECT_EQ(to_hex(encode_program(ProgramLevel::Dfg, kPayload)), to_hex(bytes));
}

TEST(ProgramContainer, KindDispatch) {
  struct Case {
    std::string_view kind;
    std::optional<ProgramLevel> level;
  };
  const Case cases[] = {
      {"dfg", ProgramLevel::Dfg},
      {"ldf", ProgramLevel::Ldfg},
      {"cdf", ProgramLevel::Cdfg},
      {"gir", ProgramLevel::Gir},
      {"lir", ProgramLevel::Lir},
      {"enf", ProgramLevel::Enf},
      {"LDF", std::nullopt},
      {"ldg", std::nullopt},
      {std::string_view("df\0", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    auto bytes = encode_program(ProgramLevel::Dfg, kPayload);
    std::copy(c.kind.begin(), c.kind.end(), bytes.begin());
    auto p = decode_point_program(bytes);
    if (c.level) {
      ASSERT_TRUE(p.has_value()) << c.kind;
      EXPECT_EQ(p->level, *c.level) << c.kind;
    } else {
      ASSERT_FALSE(p.has_value()) << c.kind;
      EXPECT_EQ(p.error().to_string(), "Error: unsupported type of binary") << c.kind;
    }
  }
  EXPECT_EQ(to_hex(ir_kind_tag("ldfg")), "6c 64 66");
  EXPECT_EQ(to_hex(ir_kind_tag("ab")), "61 62 00");
  EXPECT_EQ(to_hex(kind_tag(ProgramLevel::Cdfg)), "63 64 66");
}

TEST(ProgramContainer, Errors) {
  const auto good = encode_program(ProgramLevel::Enf, kPayload);
  auto flipped = good;
  flipped[5] ^= 0x10;
  auto cut = good;
  cut.pop_back();
  auto cut_and_flipped = cut;
  cut_and_flipped[3] ^= 1;

  EXPECT_EQ(program_error_of(std::span(good).first(9)), "Bytecode should have a binary header");
  EXPECT_EQ(program_error_of({}), "Bytecode should have a binary header");
  EXPECT_EQ(program_error_of(flipped), "Error: cyclic redundancy check failed");
  // Decoding comes first: a payload that does not decode reports that.
  EXPECT_EQ(program_error_of(cut), "io error: unexpected end of file");
  EXPECT_EQ(program_error_of(cut_and_flipped), "io error: unexpected end of file");
  // Ten bytes: an empty payload, whose decoding fails before any checksum.
  EXPECT_EQ(program_error_of(hex("65 6e 66 00 00 00 00 00 00 00")),
            "io error: unexpected end of file");
}

TEST(ProgramContainer, TrailingPayloadBytesAreCoveredByTheChecksum) {
  const auto payload = concat({kPayload, hex("ee ff")});
  auto bytes = encode_program(ProgramLevel::Lir, payload);
  ASSERT_TRUE(decode_point_program(bytes).has_value());
  bytes.back() ^= 1;
  EXPECT_EQ(program_error_of(bytes), "Error: cyclic redundancy check failed");
}

TEST(ProgramContainer, HeaderFields) {
  const auto version = IrVersion::from_bytes({0xff, 0x00, 0x07});
  ASSERT_TRUE(version.has_value());
  const auto digits = hex("31 32 33 34 35 36 37 38 39");  // "123456789", CRC 0xcbf43926
  const auto bytes = encode_program(ProgramLevel::Ldfg, digits, *version);
  EXPECT_EQ(to_hex(std::span(bytes).first(10)), "6c 64 66 26 39 f4 cb ff 00 07");
  auto h = parse_binary_header(bytes);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->stored_crc(), 0xcbf43926u);
  EXPECT_EQ(payload_checksum(digits), 0xcbf43926u);
  EXPECT_EQ(h->version, *version);
  EXPECT_EQ(h->payload.size(), 9u);
  EXPECT_EQ(h->payload.data(), bytes.data() + 10);

  const auto gir = encode_program(ProgramLevel::Gir, kPayload, *version);
  auto decoded = decode_binary<TestProgram>(gir, read_point_level, read_foreign_model<TestProgram>);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->header.version, *version);
  EXPECT_EQ(decoded->header.kind, kind_tag(ProgramLevel::Gir));
  EXPECT_EQ(decoded->program.point.x, 1);

  EXPECT_EQ(IrVersion::from_bytes({1, 2}).error().to_string(),
            "the length of version should be 3), but 2.");
  EXPECT_EQ(IrVersion::from_bytes({1, 2, 3, 4}).error().to_string(),
            "the length of version should be 3), but 4.");
}

TEST(ProgramContainer, ForeignInputsGoWholeToTheFallback) {
  const auto bytes = hex("54 46 4c 33 00 00 00 00 00 00 01 02");
  std::vector<std::uint8_t> seen;
  auto p = decode_program<TestProgram>(
      bytes, read_point_level,
      [&](std::span<const std::uint8_t> whole) -> npu_utils::Result<TestProgram> {
        seen.assign(whole.begin(), whole.end());
        return TestProgram{ProgramLevel::Dfg, Point{9, 9}};
      });
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->point.x, 9);
  EXPECT_EQ(seen, bytes);
  // Too short for a header: not even offered to the fallback.
  seen.clear();
  auto short_input = decode_program<TestProgram>(
      std::span(bytes).first(9), read_point_level,
      [&](std::span<const std::uint8_t>) -> npu_utils::Result<TestProgram> {
        seen.push_back(1);
        return TestProgram{};
      });
  EXPECT_FALSE(short_input.has_value());
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace npu_ir::codec
