// The wire core alone: varints, keys, fixed values, skipping with groups and
// the nesting budget, and the writer's bytes.
#include <gtest/gtest.h>

#include "npu-utils/src/error.h"
#include "npu-utils/src/protobuf/wire.h"
#include "npu-utils/tests/hex_bytes.h"

namespace npu_utils::protobuf {
namespace {

using testing::hex;

// Beyond the decoded value, these cases fix how much input a varint uses up: a good encoding
// leaves the reader at its end, a bad one yields a single error text whatever the cause.
TEST(WireReader, Varints) {
  struct Case {
    std::string_view bytes;
    std::uint64_t value;
  };
  // Seven bits per byte, lowest group first: "96 01" gives 0x16 = 22 plus 1 << 7 = 128, so 150.
  const Case ok[] = {
      {"00", 0},
      {"7f", 127},
      {"80 01", 128},
      {"96 01", 150},
      {"ff ff ff ff 0f", 0xFFFFFFFFu},
      // Ten bytes whose last is 1: bit 63 set.
      {"80 80 80 80 80 80 80 80 80 01", 0x8000000000000000u},
      {"ff ff ff ff ff ff ff ff ff 01", ~std::uint64_t{0}},
      // Redundant continuation bytes are accepted.
      {"80 00", 0},
  };
  for (const Case& c : ok) {
    const auto bytes = hex(c.bytes);
    WireReader r(bytes);
    auto v = r.varint();
    ASSERT_TRUE(v.has_value()) << c.bytes;
    EXPECT_EQ(*v, c.value) << c.bytes;
    EXPECT_TRUE(r.at_end());
  }
  // Two kinds of failure: input that ends while the continuation bit is still set (or is empty),
  // and values too long for 64 bits. Nine bytes carry 63 bits, so the tenth may add only bit 63; a
  // last byte of 02 would need bit 64, and an eleventh byte is refused even when it is zero.
  for (std::string_view bad :
       {"", "80", "ff ff", "80 80 80 80 80 80 80 80 80 02", "80 80 80 80 80 80 80 80 80 80 00"}) {
    const auto bytes = hex(bad);
    WireReader r(bytes);
    auto v = r.varint();
    ASSERT_FALSE(v.has_value()) << bad;
    EXPECT_EQ(v.error().description(), "invalid varint") << bad;
  }
}

TEST(WireReader, Keys) {
  struct Case {
    std::string_view bytes;
    std::string_view error;  // empty: accepted
    // Rejected rows leave these two at their defaults, as they are compared only for accepted
    // keys.
    std::uint32_t number = 0;
    WireType type = WireType::Varint;
  };
  // A key is a varint holding number << 3 | wire type: "82 01" is 130 = 16 * 8 + 2. The largest
  // accepted key fills 32 bits, and "80 80 80 80 10" is 1 << 32, one bit too many. "02" has a good
  // wire type but number 0, which is refused all the same.
  const Case cases[] = {
      {"08", "", 1, WireType::Varint},
      {"12", "", 2, WireType::LengthDelimited},
      {"1d", "", 3, WireType::ThirtyTwoBit},
      {"82 01", "", 16, WireType::LengthDelimited},
      {"fc ff ff ff 0f", "", 0x1FFFFFFF, WireType::EndGroup},
      {"80 80 80 80 10", "invalid key value: 4294967296"},
      {"0e", "invalid wire type value: 6"},
      {"0f", "invalid wire type value: 7"},
      {"00", "invalid tag value: 0"},
      {"02", "invalid tag value: 0"},
      {"", "invalid varint"},
  };
  for (const Case& c : cases) {
    const auto bytes = hex(c.bytes);
    WireReader r(bytes);
    auto k = r.key();
    if (c.error.empty()) {
      ASSERT_TRUE(k.has_value()) << c.bytes << ": " << k.error().description();
      EXPECT_EQ(k->number, c.number);
      EXPECT_EQ(k->wire_type, c.type);
    } else {
      ASSERT_FALSE(k.has_value()) << c.bytes;
      EXPECT_EQ(k.error().description(), c.error) << c.bytes;
    }
  }
}

TEST(WireReader, FixedAndDelimitedValues) {
  // One buffer read in sequence, so a value that consumed the wrong number of bytes would also
  // spoil the ones after it. Fixed values are little-endian; the last run announces five bytes
  // with one left.
  const auto bytes = hex("00 00 80 3f  01 02 03 04 05 06 07 08  03 61 62 63  05 61");
  WireReader r(bytes);
  EXPECT_EQ(*r.fixed32(), 0x3F800000u);
  EXPECT_EQ(*r.fixed64(), 0x0807060504030201u);
  auto run = r.length_delimited();
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(std::string(run->begin(), run->end()), "abc");
  // A length past the buffer's end.
  EXPECT_EQ(r.length_delimited().error().description(), "buffer underflow");

  // Three bytes are too few for either width, so the second call fails whatever the first did to
  // the position.
  const auto short_bytes = hex("01 02 03");
  WireReader s(short_bytes);
  EXPECT_EQ(s.fixed32().error().description(), "buffer underflow");
  EXPECT_EQ(s.fixed64().error().description(), "buffer underflow");
}

// Skips the one field that starts the input at the given budget.
WireResult<std::size_t> skip_first(std::string_view text, int budget) {
  const auto bytes = hex(text);
  WireReader r(bytes);
  // The skip needs the key for its wire type and, in a group, for the number the end key must
  // repeat: "0b 14" opens group 1 and closes group 2, which is refused.
  const FieldKey key = TRY(r.key());
  TRY(r.skip(key, budget));
  return r.position();
}

TEST(WireReader, SkippingUnreadFields) {
  struct Case {
    std::string_view bytes;
    int budget;
    std::string_view error;  // empty: skipped whole
  };
  // Traced for "0b 1b 10 01 1c 0c" at budget 2: group 1 is entered at 2, group 3 at 1, and the
  // varint inside meets 0 and is refused; budget 3 lets it through. An end key costs nothing,
  // which is why "0b 0c" passes at budget 1.
  const Case cases[] = {
      {"08 96 01", 5, ""},
      {"09 01 02 03 04 05 06 07 08", 5, ""},
      {"0d 01 02 03 04", 5, ""},
      {"0a 02 61 62", 5, ""},
      // A group with a varint, a nested group and its end.
      {"0b 10 01 1b 20 05 1c 0c", 5, ""},
      {"0b 0c", 1, ""},
      // Budget 0 refuses any field, whatever its wire type.
      {"08 01", 0, "recursion limit reached"},
      {"0a 00", 0, "recursion limit reached"},
      // Fields inside a group are skipped with one unit less per level.
      {"0b 10 01 0c", 1, "recursion limit reached"},
      {"0b 10 01 0c", 2, ""},
      {"0b 1b 1c 0c", 2, ""},
      {"0b 1b 10 01 1c 0c", 2, "recursion limit reached"},
      {"0b 1b 10 01 1c 0c", 3, ""},
      // End-group keys that match no open group.
      {"0c", 5, "unexpected end group tag"},
      {"0b 14", 5, "unexpected end group tag"},
      // A group that never ends runs out of input.
      {"0b 10 01", 5, "invalid varint"},
      {"09 01 02", 5, "buffer underflow"},
      {"0d 01", 5, "buffer underflow"},
      {"0a 05 61", 5, "buffer underflow"},
      {"08 80", 5, "invalid varint"},
  };
  for (const Case& c : cases) {
    auto r = skip_first(c.bytes, c.budget);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.bytes << ": " << r.error().description();
      // The position must equal the input's length, so a skip that stops early, for example at an
      // inner end key, fails here.
      EXPECT_EQ(*r, hex(c.bytes).size()) << c.bytes;
    } else {
      ASSERT_FALSE(r.has_value()) << c.bytes;
      EXPECT_EQ(r.error().description(), c.error) << c.bytes;
    }
  }
}

TEST(WireWriter, WritesCanonicalForms) {
  std::vector<std::uint8_t> out;
  WireWriter w(out);
  w.key(1, WireType::Varint);
  w.varint(150);
  w.key(16, WireType::LengthDelimited);
  w.varint(0);
  w.fixed32(0x3F800000u);
  w.fixed64(1);
  // Unlike the calls above, this one writes key, length and payload together: 12, 02, then the two
  // bytes.
  w.length_delimited(2, hex("61 62"));
  w.varint(~std::uint64_t{0});
  EXPECT_EQ(out, hex("08 96 01  82 01 00  00 00 80 3f  01 00 00 00 00 00 00 00  12 02 61 62"
                     "  ff ff ff ff ff ff ff ff ff 01"));
  // Values on both sides of the 7-bit and 14-bit limits: 127 takes one byte, 128 and 16383 two,
  // 16384 three, the maximum ten. Zero still takes one byte, so a size computed from the highest
  // set bit needs care there.
  for (std::uint64_t v : {0ull, 127ull, 128ull, 16383ull, 16384ull, ~0ull}) {
    std::vector<std::uint8_t> b;
    WireWriter(b).varint(v);
    EXPECT_EQ(varint_size(v), b.size()) << v;
  }
}

TEST(WireError, PathAndText) {
  WireError e = WireError::wrong_wire_type(WireType::StartGroup, WireType::LengthDelimited);
  EXPECT_EQ(e.description(), "invalid wire type: StartGroup (expected LengthDelimited)");
  // Paths are pushed from the innermost message outwards, as an error would travel up through
  // nested readers; each push goes to the front, so the outermost message is printed first.
  e.push_path("CompilerOutput", "output");
  e.push_path("CompileResponse", "result");
  ASSERT_EQ(e.path().size(), 2u);
  EXPECT_EQ(e.path()[0].message, "CompileResponse");
  EXPECT_EQ(e.to_string(),
            "CompileResponse.result: CompilerOutput.output: invalid wire type: StartGroup "
            "(expected LengthDelimited)");
}

}  // namespace
}  // namespace npu_utils::protobuf
