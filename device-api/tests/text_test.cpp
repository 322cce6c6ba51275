// UTF-8 checks, lossy conversion and trimming of file-system texts.
#include "device-api/src/text.h"

#include <gtest/gtest.h>

namespace device_api {
namespace {

// Checks the helpers that clean up text read from files: replacing invalid UTF-8, trimming white
// space and reading small decimal numbers. The functions are independent, and each test runs one
// over fixed inputs, except that the first also holds is_valid_utf8 to the result of utf8_lossy.
TEST(Utf8, LossyConversionReplacesEachInvalidSequenceOnce) {
  // Some literals are split because a hex escape takes in every hex digit that follows: joined,
  // the b would become part of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xff", "\xEF\xBF\xBD"},
      {"a\xff\xfe"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // a truncated three-byte sequence is one
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are not UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    // Conversion leaves valid text alone and changes invalid text, so both functions must agree on
    // each input.
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace(" \t OskavelAI\r\n"), "OskavelAI");
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0x\xE3\x80\x80"),
            "x");  // no-break and ideographic space
  EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x82\xAC"), "\xE2\x82\xAC");
  EXPECT_EQ(trim_unicode_whitespace(" \n "), "");
}

TEST(DecimalU8, WholeTextOfDigitsUpTo255) {
  EXPECT_EQ(parse_u8_decimal("0"), 0);
  EXPECT_EQ(parse_u8_decimal("007"), 7);
  EXPECT_EQ(parse_u8_decimal("255"), 255);
  EXPECT_EQ(parse_u8_decimal("256"), std::nullopt);
  // The limit is on the value and not on the number of digits.
  EXPECT_EQ(parse_u8_decimal("00000000000000000000001"), 1);
  EXPECT_EQ(parse_u8_decimal(""), std::nullopt);
  EXPECT_EQ(parse_u8_decimal("+1"), std::nullopt);
  EXPECT_EQ(parse_u8_decimal("1 "), std::nullopt);
}

}  // namespace
}  // namespace device_api
