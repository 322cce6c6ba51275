// The description records: sizes and bytes against the layout rules, the
// enumeration bounds, and the embedded chip configuration.
#include <gtest/gtest.h>

#include "npu-config/src/config_binary.h"
#include "npu-config/src/presets.h"
#include "npu-ir/src/oskavel_ir/program_description.h"
#include "npu-ir/tests/codec/testing.h"

namespace npu_ir {
namespace {

using codec::decode;
using codec::encode;
using codec::testing::hex;
using codec::testing::to_hex;

// Checks the description records from the smallest up: pair values, entry values, entry kinds,
// whole entries, then a full description with the chip configuration inside. Most cases compare an
// encoding with literal hex and then decode bytes or compare the debug text. Numbers are
// little-endian, enumerations start with a four-byte index, and an index or tag past the last
// valid one is an error that names the number found.
TEST(ProgramDescription, PairMapValueTakesThreeOrSevenBytes) {
  EXPECT_EQ(to_hex(encode(PairMapValue{1, 2, std::nullopt})), "01 02 00");
  EXPECT_EQ(to_hex(encode(PairMapValue{1, 2, 0x0a0b0c0d})), "01 02 01 0d 0c 0b 0a");
  EXPECT_EQ(decode<PairMapValue>(hex("01 02 02")).error().message(),
            "tag for enum is not valid, found 2");
  EXPECT_EQ(codec::debug_string(PairMapValue{1, 2, 7}),
            "PairMapValue { first_byte: 1, second_byte: 2, optional_index: Some(7) }");
}

TEST(ProgramDescription, EntryValuesByVariant) {
  struct Case {
    std::string_view bytes;
    std::string_view debug;
  };
  // A four-byte index comes first, then what the variant holds: eight bytes for 0, eight plus one
  // for 1 and 2, one byte for 3, nothing for 4 and 5.
  const Case cases[] = {
      {"00 00 00 00 05 00 00 00 00 00 00 00", "Step(5)"},
      {"01 00 00 00 05 00 00 00 00 00 00 00 09", "Value1(5, 9)"},
      {"02 00 00 00 06 00 00 00 00 00 00 00 0a", "Value2(6, 10)"},
      {"03 00 00 00 ff", "Value3(255)"},
      {"04 00 00 00", "Value4"},
      {"05 00 00 00", "Value5"},
  };
  for (const auto& c : cases) {
    const auto bytes = hex(c.bytes);
    auto v = decode<DescriptionEntryValue>(bytes);
    ASSERT_TRUE(v.has_value()) << c.bytes;
    EXPECT_EQ(codec::debug_string(*v), c.debug);
    EXPECT_EQ(to_hex(encode(*v)), to_hex(bytes));
    codec::testing::expect_prefixes_fail<DescriptionEntryValue>(bytes);
  }
  EXPECT_EQ(decode<DescriptionEntryValue>(hex("06 00 00 00")).error().message(),
            "invalid value: integer `6`, expected variant index 0 <= i < 6");
  // A plain 64-bit number constructs variant 0, whose number step() returns. Variant 4 has no
  // step, so the result is empty and not zero.
  EXPECT_EQ(DescriptionEntryValue(std::uint64_t{3}).step(), 3u);
  EXPECT_EQ(DescriptionEntryValue(std::in_place_index<4>).step(), std::nullopt);
}

TEST(ProgramDescription, EntryKindIsItsIndexAlone) {
  // The last kind is 30, or 0x1e; 0x1f is 31, the first index to be rejected.
  EXPECT_EQ(to_hex(encode(DescriptionEntryKind::Kind30)), "1e 00 00 00");
  EXPECT_EQ(decode<DescriptionEntryKind>(hex("1e 00 00 00")).value(), DescriptionEntryKind::Kind30);
  EXPECT_EQ(decode<DescriptionEntryKind>(hex("1f 00 00 00")).error().message(),
            "invalid value: integer `31`, expected variant index 0 <= i < 31");
}

TEST(ProgramDescription, EntryFieldsInOrder) {
  // Distinct values in every field, so a swapped pair shows.
  const DescriptionEntry e{
      0x11, 0x22, DescriptionEntryKind::Kind3,
      DescriptionEntryValue(std::in_place_index<1>,
                            std::tuple<std::uint64_t, std::uint8_t>{0x33, 0x44})};
  // Index, index, kind, variant, then the variant's pair: 8 + 8 + 4 + 4 + 8 + 1 = 33 bytes. The
  // debug form below shows the same numbers in decimal, 0x33 as 51 and 0x44 as 68.
  EXPECT_EQ(to_hex(encode(e)),
            "11 00 00 00 00 00 00 00 22 00 00 00 00 00 00 00 03 00 00 00 "
            "01 00 00 00 33 00 00 00 00 00 00 00 44");
  EXPECT_EQ(codec::debug_string(e),
            "DescriptionEntry { pe_index: 17, execution_index: 34, kind: Kind3, value: "
            "Value1(51, 68) }");
}

// Each container holds exactly one element, which keeps the size sum in the next test easy to
// trace.
ProgramDescription sample() {
  ProgramDescription d;
  d.word_0 = 1;
  d.word_1 = 2;
  d.config = npu_config::tamrel_preset();
  d.pair_map = {{{5, 6}, PairMapValue{7, 8, std::nullopt}}};
  d.triple_map = {{{9, 10, 11}, 12}};
  d.entries = {DescriptionEntry{0, 0, DescriptionEntryKind::Kind0, DescriptionEntryValue()}};
  return d;
}

TEST(ProgramDescription, ConfigIsEmbeddedWhole) {
  const ProgramDescription d = sample();
  const auto bytes = encode(d);
  // Two words, the configuration, then three containers that each start with an eight-byte count:
  // 16 + 212 + 27 + 40 + 40 = 335 bytes. The final 4 + 8 is the default entry value, variant 0
  // with its number. Another element in sample() changes this sum.
  ASSERT_EQ(bytes.size(), 8 + 8 + 212 + (8 + 16 + 3) + (8 + 24 + 8) + (8 + 8 + 8 + 4 + 4 + 8));
  const auto config = npu_config::encode_config(d.config);
  // The configuration starts right after the two words, at byte 16, with no length in front of it.
  EXPECT_TRUE(std::equal(config.begin(), config.end(), bytes.begin() + 16));
  auto back = decode<ProgramDescription>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, d);
  EXPECT_EQ(back->config, d.config);
  codec::testing::expect_prefixes_fail<ProgramDescription>(bytes);
}

TEST(ProgramDescription, ConfigCutShortIsEndOfInput) {
  const auto bytes = encode(sample());
  // Ends 100 bytes into the configuration.
  const auto cut = std::span(bytes).first(16 + 100);
  EXPECT_EQ(decode<ProgramDescription>(cut).error().message(), "io error: unexpected end of file");
}

TEST(ProgramDescription, RepeatedMapKeyKeepsTheLastValue) {
  // A std::map cannot hold a key twice, so these bytes are written by hand: a count of 2, then the
  // key (4, 4) with value 1 and again with value 2.
  codec::Writer w;
  w.put_count(2);
  for (std::uint8_t v : {1, 2}) {
    w.put_fixed<std::uint64_t>(4);
    w.put_fixed<std::uint64_t>(4);
    codec::write(w, PairMapValue{v, v, std::nullopt});
  }
  auto m = decode<std::map<PairKey, PairMapValue>>(w.bytes());
  ASSERT_TRUE(m.has_value());
  // The declared count was 2, but the repeated key leaves one element, and the later value
  // replaces the earlier one.
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(m->at({4, 4}).first_byte, 2);
}

}  // namespace
}  // namespace npu_ir
