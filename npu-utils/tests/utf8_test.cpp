// UTF-8 validation: position and length of the first ill-formed sequence,
// and the plain validity test over text.
#include <gtest/gtest.h>

#include "npu-utils/src/utf8.h"
#include "npu-utils/tests/hex_bytes.h"

namespace npu_utils {
namespace {

using testing::hex;

TEST(Utf8, ValidTexts) {
  // Several samples sit on a range's edge: "ed 9f bf" is U+D7FF, just below the surrogates, and
  // "f4 8f bf bf" is U+10FFFF, the last code point. Empty input and a zero byte are valid too.
  for (std::string_view bytes : {"", "61 62 63", "c3 a9", "e2 82 ac", "f0 9f 98 80", "ef bf bf",
                                 "f4 8f bf bf", "ed 9f bf", "00"}) {
    EXPECT_FALSE(check_utf8(hex(bytes)).has_value()) << bytes;
    EXPECT_TRUE(is_valid_utf8(hex(bytes))) << bytes;
  }
}

TEST(Utf8, FirstErrorAndItsDescription) {
  struct Case {
    std::string_view bytes;
    std::string_view description;
  };
  // The reported length covers the bytes that could still begin a valid sequence. In "e2 82 41"
  // that is two; in "e0 80 80" the second byte is already out of range after e0, so only the lead
  // counts. A sequence is called incomplete only when the input ends before a wrong byte appears.
  const Case cases[] = {
      {"80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"61 c0 80", "invalid utf-8 sequence of 1 bytes from index 1"},  // overlong lead
      {"c1 bf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"f5 80 80 80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"e0 80 80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong 3-byte
      {"ed a0 80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"f0 80 80 80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"f4 90 80 80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"e2 82 41", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"61 62 f0 9f 98 41", "invalid utf-8 sequence of 3 bytes from index 2"},
      {"c3 41", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"61 c3", "incomplete utf-8 byte sequence from index 1"},
      {"e2 82", "incomplete utf-8 byte sequence from index 0"},
      {"f0 9f 98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    auto e = check_utf8(hex(c.bytes));
    ASSERT_TRUE(e.has_value()) << c.bytes;
    EXPECT_EQ(e->description(), c.description) << c.bytes;
    // The validity test is repeated here through its character-text form, while the valid samples
    // above use the byte form.
    const auto b = hex(c.bytes);
    EXPECT_FALSE(
        is_valid_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
  }
}

}  // namespace
}  // namespace npu_utils
