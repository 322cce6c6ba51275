#include "npu-utils/src/printed.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace npu_utils {
namespace {

struct RealCase {
  double value;
  const char* display;
  const char* debug;
};

TEST(PrintedReals, GoldenTableF64) {
  const double inf = std::numeric_limits<double>::infinity();
  const RealCase cases[] = {
      {0.0, "0", "0.0"},
      {-0.0, "-0", "-0.0"},
      {1.0, "1", "1.0"},
      {-1.0, "-1", "-1.0"},
      {0.1, "0.1", "0.1"},
      {static_cast<double>(0.1f), "0.10000000149011612", "0.10000000149011612"},
      {12.700000000000001, "12.700000000000001", "12.700000000000001"},
      {std::ldexp(1.0, -52), "0.0000000000000002220446049250313", "2.220446049250313e-16"},
      {1e-7, "0.0000001", "1e-7"},
      {1.5e-7, "0.00000015", "1.5e-7"},
      {1e-4, "0.0001", "0.0001"},
      {1e15, "1000000000000000", "1000000000000000.0"},
      {1e16, "10000000000000000", "1e16"},
      {1e23, "100000000000000000000000", "1e23"},
      {-2.5e20, "-250000000000000000000", "-2.5e20"},
      {0.00784313725490196, "0.00784313725490196", "0.00784313725490196"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {inf, "inf", "inf"},
      {-inf, "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_f64(c.value), c.display) << c.debug;
    EXPECT_EQ(debug_f64(c.value), c.debug) << c.display;
  }
}

TEST(PrintedDurations, LargestUnitWithExactFraction) {
  const struct {
    std::uint64_t seconds;
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, 0, "0ns"},
      {0, 999, "999ns"},
      {0, 1'000, "1\u00b5s"},
      {0, 1'500, "1.5\u00b5s"},
      {0, 999'999, "999.999\u00b5s"},
      {0, 10'000'000, "10ms"},
      {0, 1'500'000, "1.5ms"},
      {0, 1'000'001, "1.000001ms"},
      {1, 0, "1s"},
      {3600, 0, "3600s"},
      {1, 1, "1.000000001s"},
      {1, 500'000'000, "1.5s"},
      {18446744073709551615ull, 999'999'999, "18446744073709551615.999999999s"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_duration(c.seconds, c.nanos), c.text);
}

TEST(PrintedReals, F32UsesItsOwnShortestDigits) {
  EXPECT_EQ(display_f32(0.1f), "0.1");
  EXPECT_EQ(debug_f32(0.1f), "0.1");
  EXPECT_EQ(debug_f32(1e-7f), "1e-7");
  EXPECT_EQ(debug_f32(1e16f), "1e16");
  EXPECT_EQ(display_f32(16777216.0f), "16777216");
  EXPECT_EQ(debug_f32(-0.0f), "-0.0");
  EXPECT_EQ(display_f32(std::numeric_limits<float>::infinity()), "inf");
}

// Values whose two shortest candidates read back to them and lie equally
// close: the form takes the candidate of larger magnitude, where
// std::to_chars takes the even one. Values whose even candidate is already
// the larger one stay as they were.
TEST(PrintedReals, ShortestDigitTiesTakeTheLargerMagnitude) {
  struct F32Case {
    float value;
    const char* display;
    const char* debug;
  };
  const F32Case f32_cases[] = {
      {1416721.25f, "1416721.3", "1416721.3"},    {-1416721.25f, "-1416721.3", "-1416721.3"},
      {3141672.25f, "3141672.3", "3141672.3"},    {159087.625f, "159087.63", "159087.63"},
      {-324721.625f, "-324721.63", "-324721.63"}, {1416721.0f, "1416721", "1416721.0"},
      {1416721.125f, "1416721.1", "1416721.1"},
  };
  for (const auto& c : f32_cases) {
    EXPECT_EQ(display_f32(c.value), c.display) << c.debug;
    EXPECT_EQ(debug_f32(c.value), c.debug) << c.display;
  }
  const RealCase f64_cases[] = {
      {1125899906842624.25, "1125899906842624.3", "1125899906842624.3"},
      {-1125899906842624.25, "-1125899906842624.3", "-1125899906842624.3"},
      {2000000000000000.25, "2000000000000000.3", "2000000000000000.3"},
      {140737488355328.125, "140737488355328.13", "140737488355328.13"},
      {1125899906842625.75, "1125899906842625.8", "1125899906842625.8"},
      {-1999999999999999.75, "-1999999999999999.8", "-1999999999999999.8"},
  };
  for (const auto& c : f64_cases) {
    EXPECT_EQ(display_f64(c.value), c.display) << c.debug;
    EXPECT_EQ(debug_f64(c.value), c.debug) << c.display;
  }
}

TEST(PrintedStrings, QuotedAndEscaped) {
  EXPECT_EQ(debug_str("abc"), "\"abc\"");
  EXPECT_EQ(debug_str("a\"b\\c\n\t\r"), "\"a\\\"b\\\\c\\n\\t\\r\"");
  EXPECT_EQ(debug_str(std::string_view("\0\x1b'", 3)), "\"\\0\\u{1b}'\"");
  EXPECT_EQ(debug_str("é"), "\"é\"");
}

TEST(PrintedStrings, EveryNonPrintableCharacterIsEscaped) {
  struct Case {
    std::string_view text;
    const char* debug;
  };
  const Case cases[] = {
      {"a\x01"
       "b",
       "\"a\\u{1}b\""},               // C0 control
      {"a\x7f", "\"a\\u{7f}\""},      // delete
      {"a\u0080", "\"a\\u{80}\""},    // C1 controls
      {"\u009f.", "\"\\u{9f}.\""},    //
      {"a\u00a0b", "\"a\\u{a0}b\""},  // no-break space
      {"a b", "\"a b\""},             // the space itself prints
      {"\u00ad\u200b\u200d\ufeff", "\"\\u{ad}\\u{200b}\\u{200d}\\u{feff}\""},  // format
      {"\u2028\u2029", "\"\\u{2028}\\u{2029}\""},  // line and paragraph separators
      {"\ue000", "\"\\u{e000}\""},                 // private use
      {"\U000e0001", "\"\\u{e0001}\""},            // tag character (format)
      {"\xf4\x8f\xbf\xbf", "\"\\u{10ffff}\""},     // a noncharacter (unassigned)
      {"\u0301a", "\"\\u{301}a\""},                // combining mark at the start
      {"a\u0301", "\"a\u0301\""},                  // ... and after a letter
      {"é ß 日本 \U0001f600 ∑", "\"é ß 日本 \U0001f600 ∑\""},
      {"a\xff"
       "b",
       "\"a\\xffb\""},                          // not UTF-8
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate
      {"\xe6\x97", "\"\\xe6\\x97\""},           // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_str(c.text), c.debug) << c.debug;
  }
}

struct Point {
  int x;
  double y;
  std::optional<std::string> name;
};

void debug_fmt(Formatter& f, const Point& p) {
  DebugStruct(f, "Point").field("x", p.x).field("y", p.y).field("name", p.name).finish();
}

struct Unit {};
void debug_fmt(Formatter& f, const Unit&) {
  DebugStruct(f, "Unit").finish();
}

TEST(PrintedStructures, CompactForms) {
  EXPECT_EQ(debug(std::optional<int>{}), "None");
  EXPECT_EQ(debug(std::optional<double>{1.0}), "Some(1.0)");
  EXPECT_EQ(debug(std::vector<double>{0.5, 0.0}), "[0.5, 0.0]");
  EXPECT_EQ(debug(std::vector<int>{}), "[]");
  EXPECT_EQ(debug(Point{1, -1.0, "a"}), "Point { x: 1, y: -1.0, name: Some(\"a\") }");
  EXPECT_EQ(debug(Unit{}), "Unit");
  EXPECT_EQ(debug(std::pair<int, bool>{1, true}), "(1, true)");
  EXPECT_EQ(debug(std::map<int, std::string>{{1, "a"}, {2, "b"}}), "{1: \"a\", 2: \"b\"}");
  EXPECT_EQ(display_list(std::vector<double>{1.0, 0.5}), "[1, 0.5]");
}

TEST(PrintedStructures, AlternateFormIndentsEveryLevel) {
  std::vector<Point> points{{1, 2.0, std::nullopt}};
  EXPECT_EQ(debug_alt(points),
            "[\n"
            "    Point {\n"
            "        x: 1,\n"
            "        y: 2.0,\n"
            "        name: None,\n"
            "    },\n"
            "]");
  EXPECT_EQ(debug_alt(std::optional<int>{3}), "Some(\n    3,\n)");
  EXPECT_EQ(debug_alt(std::vector<int>{}), "[]");
  EXPECT_EQ(debug_alt(Unit{}), "Unit");
}

}  // namespace
}  // namespace npu_utils
