// Records, enumerations and containers walked through their descriptors,
// checked against hand-computed bytes and debug forms.
#include <gtest/gtest.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/codec/sample_types.h"

namespace npu_ir::codec {
namespace {

using namespace sample;
using testing::concat;
using testing::hex;
using testing::to_hex;

Mixed sample_mixed() {
  Mixed m;
  m.a = 0x7f;
  m.b = -3;
  m.c = true;
  m.d = 0x0102;
  m.e = "hi";
  m.f = {0xaa, 0xbb};
  m.g = -1.5;
  m.h = Color::Blue;
  m.i = Determined{{3}};
  m.j = {Step(std::in_place_index<0>, Point{1, -1}),
         Step(std::in_place_index<1>, std::tuple<std::uint64_t, std::uint8_t>{5, 6}),
         Step(std::in_place_index<2>), Step(std::in_place_index<3>, std::uint8_t{9})};
  m.k = {{2, 20}, {1, 10}};
  m.l = Color::Green;
  m.m = {1, -2};
  m.n = 0.5f;
  return m;
}

// Field by field, in declaration order.
const std::vector<std::uint8_t> kMixedBytes = concat({
    hex("7f"),                                                           // a: u8
    hex("fd ff ff ff"),                                                  // b: i32 -3
    hex("01"),                                                           // c: true
    hex("01 02 01"),                                                     // d: Some(0x0102)
    hex("02 00 00 00 00 00 00 00 68 69"),                                // e: "hi"
    hex("02 00 00 00 00 00 00 00 aa bb"),                                // f: bytes
    hex("00 00 00 00 00 00 f8 bf"),                                      // g: -1.5
    hex("02 00 00 00"),                                                  // h: Blue
    hex("01 00 00 00 01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"),  // i: Determined [3]
    hex("04 00 00 00 00 00 00 00"),                                      // j: 4 steps
    hex("00 00 00 00 01 00 00 00 ff ff ff ff"),                          //   At(Point 1, -1)
    hex("01 00 00 00 05 00 00 00 00 00 00 00 06"),                       //   Span(5, 6)
    hex("02 00 00 00"),                                                  //   Stop
    hex("03 00 00 00 09"),                                               //   Byte(9)
    hex("02 00 00 00 00 00 00 00"),                                      // k: 2 entries, by key
    hex("01 00 00 00 00 00 00 00 0a 00 00 00"),                          //   1 -> 10
    hex("02 00 00 00 00 00 00 00 14 00 00 00"),                          //   2 -> 20
    hex("01 00 00 00 01 00 00 00"),  // l: Some(Green), 4-byte index
    hex("01 00 fe ff"),              // m: [1, -2]
    hex("00 00 00 3f"),              // n: 0.5f
});

TEST(RecordEncoding, MixedRecordMatchesHandComputedBytes) {
  EXPECT_EQ(to_hex(encode(sample_mixed())), to_hex(kMixedBytes));
  auto back = decode<Mixed>(kMixedBytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_TRUE(equal(*back, sample_mixed()));
  EXPECT_EQ(debug_string(*back),
            "Mixed { a: 127, b: -3, c: true, d: Some(258), e: \"hi\", f: [170, 187], g: -1.5, "
            "h: Blue, i: Determined { sizes: [3] }, j: [At(Point { x: 1, y: -1 }), Span(5, 6), "
            "Stop, Byte(9)], k: {1: 10, 2: 20}, l: Some(Green), m: [1, -2], n: 0.5 }");
}

TEST(RecordEncoding, EqualityLooksAtEveryField) {
  const Mixed base = sample_mixed();
  auto changed = [&](auto change) {
    Mixed m = sample_mixed();
    change(m);
    return m;
  };
  EXPECT_FALSE(equal(base, changed([](Mixed& m) { m.n = 0.25f; })));
  EXPECT_FALSE(equal(base, changed([](Mixed& m) { m.i = Undetermined{1}; })));
  EXPECT_FALSE(equal(base, changed([](Mixed& m) { m.j[1] = Step(std::in_place_index<2>); })));
  EXPECT_FALSE(equal(base, changed([](Mixed& m) { m.k[1] = 11; })));
  EXPECT_FALSE(equal(base, changed([](Mixed& m) { m.l.reset(); })));
  EXPECT_TRUE(equal(base, changed([](Mixed&) {})));
}

TEST(RecordEncoding, VariantsAndUnitEnums) {
  struct Case {
    Dyn value;
    std::string_view bytes;
    std::string_view debug;
  };
  const Case cases[] = {
      {Undetermined{4}, "00 00 00 00 04 00 00 00 00 00 00 00", "Undetermined { ndim: 4 }"},
      {Determined{{}}, "01 00 00 00 00 00 00 00 00 00 00 00", "Determined { sizes: [] }"},
      {Determined{{1, 2}},
       "01 00 00 00 02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00",
       "Determined { sizes: [1, 2] }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(encode(c.value)), to_hex(hex(c.bytes)));
    auto back = decode<Dyn>(hex(c.bytes));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(debug_string(*back), c.debug);
  }
  EXPECT_EQ(to_hex(encode(Color::Green)), "01 00 00 00");
  EXPECT_EQ(debug_string(Color::Blue), "Blue");
}

TEST(RecordEncoding, AlternateDebugForm) {
  EXPECT_EQ(debug_string(Dyn(Determined{{7}}), true),
            "Determined {\n    sizes: [\n        7,\n    ],\n}");
}

TEST(RecordEncoding, DecodingErrors) {
  struct Case {
    std::string_view what;
    std::vector<std::uint8_t> bytes;
    std::string_view text;
  };
  auto with = [](std::size_t at, std::string_view replacement) {
    auto bytes = kMixedBytes;
    auto r = hex(replacement);
    std::copy(r.begin(), r.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  // Offsets into kMixedBytes: c at 5, d at 6, e at 9, h at 37, i at 41, j's first step at 69.
  const Case cases[] = {
      {"bool", with(5, "02"), "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"option tag", with(6, "05"), "tag for enum is not valid, found 5"},
      {"string utf8", with(17, "c0"),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"unit enum", with(37, "03 00 00 00"),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"variant", with(41, "02 00 00 00"),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"variant in list", with(69, "04 00 00 00"),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"huge index", with(69, "ff ff ff ff"),
       "invalid value: integer `4294967295`, expected variant index 0 <= i < 4"},
  };
  for (const auto& c : cases) {
    auto r = decode<Mixed>(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().message(), c.text) << c.what;
  }
}

TEST(RecordEncoding, MapsRebuildByInsertion) {
  // Ordered map: encoded 5 then 2, iterates 2 then 5; a repeated key keeps the last value.
  auto ordered =
      decode<std::map<std::uint64_t, std::uint8_t>>(hex("03 00 00 00 00 00 00 00"
                                                        "05 00 00 00 00 00 00 00 aa"
                                                        "02 00 00 00 00 00 00 00 bb"
                                                        "05 00 00 00 00 00 00 00 cc"));
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(debug_string(*ordered), "{2: 187, 5: 204}");

  // Hash map and set: the second value wins, a repeated element is kept once.
  auto tables =
      decode<Tables>(hex("02 00 00 00 00 00 00 00"
                         "07 00 00 00 00 00 00 00 01 00 00 00"
                         "07 00 00 00 00 00 00 00 02 00 00 00"
                         "02 00 00 00 00 00 00 00"
                         "01 00 00 00 00 00 00 00 4e"
                         "01 00 00 00 00 00 00 00 4e"));
  ASSERT_TRUE(tables.has_value());
  EXPECT_EQ(debug_string(*tables), "Tables { by_key: {7: 2}, names: {\"N\"} }");

  const auto empty = hex("00 00 00 00 00 00 00 00");
  auto none = decode<std::unordered_map<std::uint64_t, std::uint64_t>>(empty);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(RecordEncoding, RecursiveValues) {
  // Add { lhs: Leaf 1, rhs: Add { lhs: Leaf 2, rhs: Leaf 3 } }
  const auto bytes =
      hex("01 00 00 00"
          "00 00 00 00 01 00 00 00"
          "01 00 00 00"
          "00 00 00 00 02 00 00 00"
          "00 00 00 00 03 00 00 00");
  auto e = decode<Expr>(bytes);
  ASSERT_TRUE(e.has_value()) << e.error().message();
  EXPECT_EQ(debug_string(*e),
            "Add { lhs: Leaf { value: 1 }, rhs: Add { lhs: Leaf { value: 2 }, rhs: Leaf { value: 3 "
            "} } }");
  EXPECT_EQ(encode(*e), bytes);
}

TEST(RecordEncoding, ClassesWithGettersAndHandWrittenCodecs) {
  const auto span_bytes = hex("05 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 78");
  EXPECT_EQ(to_hex(encode(Span(5, "x"))), to_hex(span_bytes));
  auto span = decode<Span>(span_bytes);
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->label(), "x");
  EXPECT_EQ(debug_string(*span), "Span { begin: 5, label: \"x\" }");
  EXPECT_EQ(decode<Span>(std::span(span_bytes).first(12)).error().message(),
            "io error: unexpected end of file");

  // Green 3, Red 5, Green 7: Green keeps its first place and takes 7.
  auto sizes =
      decode<OrderedSizes>(hex("03 00 00 00 00 00 00 00"
                               "01 00 00 00 03 00 00 00 00 00 00 00"
                               "00 00 00 00 05 00 00 00 00 00 00 00"
                               "01 00 00 00 07 00 00 00 00 00 00 00"));
  ASSERT_TRUE(sizes.has_value());
  EXPECT_EQ(debug_string(*sizes), "{Green: 7, Red: 5}");
  EXPECT_EQ(to_hex(encode(*sizes)),
            "02 00 00 00 00 00 00 00 01 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 "
            "00 00 00 00");
}

}  // namespace
}  // namespace npu_ir::codec
