// Encodings of the scalar types and the reader's errors, with hand-computed bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/tests/codec/testing.h"

namespace npu_ir::codec {
namespace {

using testing::hex;
using testing::to_hex;

// Checks encodings against bytes worked out by hand. expect_encoding compares a value's bytes as
// hex text, then decodes the expected bytes and compares values, so one call covers both
// directions; a failed ASSERT_TRUE leaves only the helper, and later calls in the test still run.
// error_of returns the message of a failed decode, or text starting with "decoded" that shows up
// in the mismatch. The other tests use Reader and DecodeError directly to check positions, string
// validation and how errors print and compare.
template <typename T>
void expect_encoding(const T& v, std::string_view bytes) {
  EXPECT_EQ(to_hex(encode(v)), to_hex(hex(bytes))) << debug_string(v);
  auto back = decode<T>(hex(bytes));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_TRUE(equal(*back, v)) << debug_string(*back) << " vs " << debug_string(v);
}

TEST(ScalarEncoding, IntegersAreFixedWidthLittleEndian) {
  expect_encoding(std::uint8_t{0xab}, "ab");
  expect_encoding(std::int8_t{-2}, "fe");
  expect_encoding(std::uint16_t{0x1234}, "34 12");
  expect_encoding(std::int16_t{-1}, "ff ff");
  expect_encoding(std::uint32_t{0x01020304}, "04 03 02 01");
  expect_encoding(std::int32_t{-2}, "fe ff ff ff");
  expect_encoding(std::uint64_t{1}, "01 00 00 00 00 00 00 00");
  // The minimum has only its top bit set, so the single non-zero byte, 80, comes last.
  expect_encoding(std::int64_t{std::numeric_limits<std::int64_t>::min()},
                  "00 00 00 00 00 00 00 80");
  // Eight different bytes, so a swap of any two would show.
  expect_encoding(std::size_t{0x0102030405060708}, "08 07 06 05 04 03 02 01");
}

TEST(ScalarEncoding, FloatsAreTheirBitPatterns) {
  // 1.0f is 0x3f800000. -2.5f is -1.25 * 2, which gives 0xc0200000; both are stored low byte
  // first.
  expect_encoding(1.0f, "00 00 80 3f");
  expect_encoding(-2.5f, "00 00 20 c0");
  expect_encoding(1.0, "00 00 00 00 00 00 f0 3f");
  // 0.1 has no exact binary form: the nearest double is 0x3fb999999999999a, with the last hex
  // digit rounded up.
  expect_encoding(0.1, "9a 99 99 99 99 99 b9 3f");
  // A NaN is not == to itself, so this case goes by isnan and by the bytes, which must come back
  // unchanged.
  auto nan = decode<double>(hex("00 00 00 00 00 00 f8 7f"));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_EQ(to_hex(encode(*nan)), "00 00 00 00 00 00 f8 7f");
}

TEST(ScalarEncoding, BoolStringOptionBytes) {
  expect_encoding(false, "00");
  expect_encoding(true, "01");
  expect_encoding(std::string("ab"), "02 00 00 00 00 00 00 00 61 62");
  expect_encoding(std::string(), "00 00 00 00 00 00 00 00");
  // The count is in bytes, not characters: this one character takes two bytes in UTF-8.
  expect_encoding(std::string("\xc3\xa9"), "02 00 00 00 00 00 00 00 c3 a9");
  expect_encoding(std::optional<std::uint32_t>(), "00");
  expect_encoding(std::optional<std::uint32_t>(7), "01 07 00 00 00");
  // The tag of an IndexedOption takes four bytes, where std::optional above uses one.
  expect_encoding(IndexedOption<std::uint8_t>(), "00 00 00 00");
  expect_encoding(IndexedOption<std::uint8_t>(9), "01 00 00 00 09");
  expect_encoding(std::vector<std::uint8_t>{1, 2, 3}, "03 00 00 00 00 00 00 00 01 02 03");
  expect_encoding(std::vector<std::uint16_t>{1, 0x100}, "02 00 00 00 00 00 00 00 01 00 00 01");
  // One byte per element, even though std::vector<bool> may pack its elements as bits in memory.
  expect_encoding(std::vector<bool>{true, false}, "02 00 00 00 00 00 00 00 01 00");
  // Five bytes in all: the padding a pair may have in memory does not reach the encoding.
  expect_encoding(std::pair<std::uint8_t, std::uint32_t>{1, 2}, "01 02 00 00 00");
  expect_encoding(std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>{1, 2, 3},
                  "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00");
  // The length is part of the type, so no count is written: 12 bytes, where a vector of the same
  // values would take 20.
  expect_encoding(std::array<std::uint32_t, 3>{1, 2, 3}, "01 00 00 00 02 00 00 00 03 00 00 00");
}

struct ErrorCase {
  std::string_view what;
  std::string_view bytes;
  std::string_view text;
};

template <typename T>
std::string error_of(std::string_view bytes) {
  auto r = decode<T>(hex(bytes));
  if (r) return "decoded " + debug_string(*r);
  return r.error().message();
}

TEST(ScalarEncoding, ErrorTexts) {
  EXPECT_EQ(error_of<std::uint32_t>("01 02 03"), "io error: unexpected end of file");
  EXPECT_EQ(error_of<std::uint64_t>(""), "io error: unexpected end of file");
  EXPECT_EQ(error_of<bool>("02"), "invalid u8 while decoding bool, expected 0 or 1, found 2");
  EXPECT_EQ(error_of<bool>("ff"), "invalid u8 while decoding bool, expected 0 or 1, found 255");
  // A payload byte follows the tag, so the failure comes from the tag 2 and not from the input
  // running out.
  EXPECT_EQ(error_of<std::optional<std::uint8_t>>("02 00"), "tag for enum is not valid, found 2");
  EXPECT_EQ(error_of<std::optional<std::uint8_t>>("01"), "io error: unexpected end of file");
  // Two variants allow the indexes 0 and 1, so 2 is the first value out of range.
  EXPECT_EQ(error_of<IndexedOption<std::uint8_t>>("02 00 00 00 00"),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // A string longer than what remains: "io error: " and nothing after it.
  EXPECT_EQ(error_of<std::string>("03 00 00 00 00 00 00 00 61 62"), "io error: ");
  // Here the count itself is cut, four bytes of eight, which gives the full end-of-file text,
  // unlike a string whose contents are cut.
  EXPECT_EQ(error_of<std::string>("03 00 00 00"), "io error: unexpected end of file");
  // The index counts from the start of the text: ff is byte 1 of the string, though it is byte 9
  // of the encoding.
  EXPECT_EQ(error_of<std::string>("02 00 00 00 00 00 00 00 61 ff"),
            "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1");
  // e2 opens a three-byte sequence, so running out after it is "incomplete"; ff can never begin a
  // sequence and is "invalid".
  EXPECT_EQ(error_of<std::string>("02 00 00 00 00 00 00 00 61 e2"),
            "string is not valid utf8: incomplete utf-8 byte sequence from index 1");
  // A byte vector with too few bytes reports the full end-of-file text, where the string above
  // leaves it empty.
  EXPECT_EQ(error_of<std::vector<std::uint8_t>>("04 00 00 00 00 00 00 00 01 02 03"),
            "io error: unexpected end of file");
  EXPECT_EQ(error_of<std::vector<std::uint32_t>>("02 00 00 00 00 00 00 00 01 00 00 00 02"),
            "io error: unexpected end of file");
  // The first bad element ends the sequence, before its count runs out.
  EXPECT_EQ(error_of<std::vector<bool>>("09 00 00 00 00 00 00 00 01 07"),
            "invalid u8 while decoding bool, expected 0 or 1, found 7");
}

// Text is checked a word at a time: a byte that is not ASCII is found at
// every position of every length around the word size, and well-formed
// UTF-8 there is taken whole.
TEST(ScalarEncoding, EveryByteOfAStringIsChecked) {
  // Builds the encoding of a string without the codec's writer: the length as eight bytes, lowest
  // first, and then the text. It accepts text that is not valid UTF-8, which the bad cases need.
  const auto framed = [](const std::string& text) {
    std::vector<std::uint8_t> bytes(8);
    const std::uint64_t n = text.size();
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(n >> (8 * k));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0x7f);  // a byte after the text, never part of it
    return bytes;
  };
  // Lengths up to 40 with every position in each make 820 pairs, covering up to five groups of
  // eight bytes and every shorter remainder.
  for (std::size_t len = 1; len <= 40; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      std::string text(len, 'a');
      text[at] = '\xff';
      const auto bad = framed(text);
      Reader r(bad);
      const auto read = r.read_string_view();
      ASSERT_FALSE(read.has_value()) << len << " " << at;
      EXPECT_EQ(read.error().message(),
                fmt::format("string is not valid utf8: invalid utf-8 sequence of 1 bytes from "
                            "index {}",
                            at));
      // The replacement below needs two bytes. At the last position only one is left, and the text
      // would grow past len.
      if (at + 1 == len) continue;
      // Overwrites the ff and the 'a' after it with one two-byte character, so the length stays
      // len while the character starts at each position in turn, also across a word boundary.
      text.replace(at, 2, "\xc3\xa9");
      const auto good = framed(text);
      Reader g(good);
      const auto view = g.read_string_view();
      ASSERT_TRUE(view.has_value()) << len << " " << at;
      EXPECT_EQ(*view, text);
      // Exactly the 0x7f added by framed is left, so the read stopped at the end of the text.
      EXPECT_EQ(g.remaining(), 1u);
    }
  }
}

TEST(ScalarEncoding, TrailingBytesAreLeftUnread) {
  const auto bytes = hex("05 00 00 00 ee ff");
  Reader r(bytes);
  auto v = read<std::uint32_t>(r);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 5u);
  EXPECT_EQ(r.position(), 4u);
  EXPECT_EQ(r.remaining(), 2u);
}

TEST(ScalarEncoding, ExpectationTexts) {
  // With 11 variants the last valid index is 10, so 11 is the smallest one refused.
  EXPECT_EQ(DecodeError::invalid_variant_index(11, 11).message(),
            "invalid value: integer `11`, expected variant index 0 <= i < 11");
  EXPECT_EQ(DecodeError::invalid_length(2, Expectation::record("Executable", 3)).message(),
            "invalid length 2, expected struct Executable with 3 elements");
  EXPECT_EQ(struct_variant_expectation("DynamicShape", "Determined", 1),
            "struct variant DynamicShape::Determined with 1 element");
  EXPECT_EQ(DecodeError::unexpected_eof().to_error().to_string(),
            "io error: unexpected end of file");
}

// An error keeps the parts of what was expected and makes its text when
// printed: each form, singular and plural counts, and errors that differ only
// there are not equal.
TEST(ScalarEncoding, ExpectationFormsPrintTheirTexts) {
  struct Case {
    Expectation expected;
    std::string_view text;
  };
  const Case cases[] = {
      {Expectation::text("a non-zero alignment"), "a non-zero alignment"},
      {Expectation::text_and_number("a rank of at most", 256), "a rank of at most 256"},
      {Expectation::variant_index(1), "variant index 0 <= i < 1"},
      {Expectation::record("Executable", 1), "struct Executable with 1 element"},
      {Expectation::record("Executable", 0), "struct Executable with 0 elements"},
      {Expectation::record_variant("OperatorOption", "Conv2d", 9),
       "struct variant OperatorOption::Conv2d with 9 elements"},
  };
  // The found value stays 7 throughout, so two errors of the same kind can differ only in what was
  // expected. The inner loop also pairs each case with itself, which checks that equal
  // expectations give equal errors. This relies on the case texts being distinct.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected.str(), c.text);
    EXPECT_EQ(invalid_value_error(7, c.expected).message(),
              fmt::format("invalid value: integer `7`, expected {}", c.text));
    EXPECT_EQ(DecodeError::invalid_length(7, c.expected).message(),
              fmt::format("invalid length 7, expected {}", c.text));
    for (const auto& other : cases) {
      EXPECT_EQ(invalid_value_error(7, c.expected) == invalid_value_error(7, other.expected),
                c.text == other.text);
    }
  }
  // Same number and same expectation: the kind of error alone must keep these two apart.
  EXPECT_NE(invalid_value_error(7, Expectation::variant_index(3)),
            DecodeError::invalid_length(7, Expectation::variant_index(3)));
  EXPECT_NE(DecodeError::invalid_utf8(1, 1), DecodeError::invalid_utf8(1, 0));
}

}  // namespace
}  // namespace npu_ir::codec
