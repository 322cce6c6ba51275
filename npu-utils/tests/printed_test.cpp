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

TEST(PrintedReals, F32UsesItsOwnShortestDigits) {
  EXPECT_EQ(display_f32(0.1f), "0.1");
  EXPECT_EQ(debug_f32(0.1f), "0.1");
  EXPECT_EQ(debug_f32(1e-7f), "1e-7");
  EXPECT_EQ(debug_f32(1e16f), "1e16");
  EXPECT_EQ(display_f32(16777216.0f), "16777216");
  EXPECT_EQ(debug_f32(-0.0f), "-0.0");
  EXPECT_EQ(display_f32(std::numeric_limits<float>::infinity()), "inf");
}

TEST(PrintedStrings, QuotedAndEscaped) {
  EXPECT_EQ(debug_str("abc"), "\"abc\"");
  EXPECT_EQ(debug_str("a\"b\\c\n\t\r"), "\"a\\\"b\\\\c\\n\\t\\r\"");
  EXPECT_EQ(debug_str(std::string_view("\0\x1b'", 3)), "\"\\0\\u{1b}'\"");
  EXPECT_EQ(debug_str("é"), "\"é\"");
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
