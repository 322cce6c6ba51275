/*
 * Renders small tables and compares the complete text, so borders, padding and centring are all
 * checked at once. Rows are added through chained calls, and rendering then sizes the columns from
 * all rows together. The text has no newline after the last border, which also lets one table's
 * output serve as a cell of another.
 */
#include "npu-utils/src/text_table.h"

#include <gtest/gtest.h>

namespace npu_utils {
namespace {

TEST(TextTable, TwoRowsOneCellPerAxis) {
  TextTable t;
  t.add_row({"N", "C", "H", "W"}).add_row({"1", "32", "224", "224"});
  EXPECT_EQ(t.render(),
            "+---+----+-----+-----+\n"
            "| N | C  |  H  |  W  |\n"
            "+---+----+-----+-----+\n"
            "| 1 | 32 | 224 | 224 |\n"
            "+---+----+-----+-----+");
}

// The spanning text has 20 characters, 22 with padding. Three columns of width 3 and two
// separators give only 11, so the missing 11 are shared out as 4, 4 and 3, the left columns taking
// the remainder.
TEST(TextTable, LastRowSpansAllColumns) {
  TextTable t;
  t.add_row({"H", "W", "C"})
      .add_row({"4", "4", "8"})
      .add_row({"0", "1", "2"})
      .add_row({TextCell("A_[H: 4, W: 4, C: 8]", 3)});
  EXPECT_EQ(t.render(),
            "+-------+-------+------+\n"
            "|   H   |   W   |  C   |\n"
            "+-------+-------+------+\n"
            "|   4   |   4   |  8   |\n"
            "+-------+-------+------+\n"
            "|   0   |   1   |  2   |\n"
            "+-------+-------+------+\n"
            "| A_[H: 4, W: 4, C: 8] |\n"
            "+----------------------+");
}

// Here the span needs 3 characters and the columns already offer 3 + 1 + 3 = 7, so no width
// changes and the text is centred.
TEST(TextTable, WideCellWidensNarrowColumnsAndSpanNarrowerThanColumns) {
  TextTable t;
  t.add_row({"a", "b"}).add_row({TextCell("x", 2)});
  EXPECT_EQ(t.render(),
            "+---+---+\n"
            "| a | b |\n"
            "+---+---+\n"
            "|   x   |\n"
            "+-------+");
}

TEST(TextTable, MultiLineAndNestedCells) {
  TextTable inner;
  inner.add_row({"x", "y"});
  TextTable outer;
  // The tallest cell sets the row's height, and shorter cells are filled with blank lines below.
  outer.add_row({"slices", inner.render()}).add_row({"two\nlines", "z"});
  EXPECT_EQ(outer.render(),
            "+--------+-----------+\n"
            "| slices | +---+---+ |\n"
            "|        | | x | y | |\n"
            "|        | +---+---+ |\n"
            "+--------+-----------+\n"
            "|  two   |     z     |\n"
            "| lines  |           |\n"
            "+--------+-----------+");
}

TEST(TextTable, ShortRowsAreFilledAndWidthsCountCharacters) {
  // Padding 0 leaves bare text between the bars. The multiplication sign is two bytes in UTF-8 but
  // counts as one character, so the first column is 3 wide.
  TextTable t(0);
  t.add_row({"4×4", "b", "c"}).add_row({"d"});
  EXPECT_EQ(t.render(),
            "+---+-+-+\n"
            "|4×4|b|c|\n"
            "+---+-+-+\n"
            "| d | | |\n"
            "+---+-+-+");
  EXPECT_EQ(TextTable().render(), "");
}

}  // namespace
}  // namespace npu_utils
