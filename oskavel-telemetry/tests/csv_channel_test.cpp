// The CSV and channel exporters.
#include <gtest/gtest.h>

#include <limits>

#include "oskavel-telemetry/src/exporter/channel_exporter.h"
#include "oskavel-telemetry/src/exporter/csv_exporter.h"

namespace oskavel_telemetry {
namespace {

using std::chrono::nanoseconds;

// Builds the span that the tests export or adjust. Its ids are 0x10, 2 and parent 1, and its times
// are 1000 and 2500 ns, so an unadjusted row starts with the same five cells: the trace id as 32
// hex digits, the parent and span ids as 16 each, then 1000 and 2500. Attribute names are views,
// so the text behind them must outlive the record.
SpanRecord record(std::vector<std::pair<std::string_view, FieldValue>> attributes) {
  SpanRecord s;
  s.attributes = std::move(attributes);
  s.start = SystemTime(nanoseconds(1'000));
  s.end = SystemTime(nanoseconds(2'500));
  s.trace_id = 0x10;
  s.span_id = 2;
  s.parent_span_id = 1;
  return s;
}

TEST(CsvExporter, RowsOfAllowedCategoriesWithTheExportedColumns) {
  auto text = std::make_shared<std::string>();
  auto csv =
      CsvExporter::create(std::make_unique<StringWriter>(text), {"NPU"}, {"name", "pe_index"})
          .value();
  // The header is already there before any batch is exported: `create` writes it, the five fixed
  // columns first and then the requested names in the order given.
  EXPECT_EQ(*text, "trace_id,parent_span_id,span_id,start,end,name,pe_index\n");
  // Five spans give four rows. A span without "cat" passes although only "NPU" is listed, while
  // "Runtime" is dropped. A column with no matching attribute still gets its comma, so the span
  // with only `pe_index` ends in ",,3". In the last name each quote is doubled and the line break
  // stays inside the quoted cell.
  const std::vector<SpanRecord> batch{
      record({{"name", to_field_value("a")}}),
      record({{"cat", to_field_value("")}, {"name", to_field_value("b")}}),
      record({{"cat", to_field_value("NPU")}, {"pe_index", to_field_value(3u)}}),
      record({{"cat", to_field_value("Runtime")}, {"name", to_field_value("skipped")}}),
      record({{"name", to_field_value("with, \"quotes\"\nand a break")}}),
  };
  ASSERT_TRUE(csv->export_batch(batch));
  const std::string ids =
      "00000000000000000000000000000010,0000000000000001,0000000000000002,1000,2500";
  EXPECT_EQ(*text, "trace_id,parent_span_id,span_id,start,end,name,pe_index\n" + ids + ",a,\n" +
                       ids + ",b,\n" + ids + ",,3\n" + ids +
                       ",\"with, \"\"quotes\"\"\nand a break\",\n");
}

TEST(CsvExporter, TimesBeforeTheEpochWideIdsAndNumbersAsText) {
  auto text = std::make_shared<std::string>();
  auto csv = CsvExporter::create(std::make_unique<StringWriter>(text), {}, {"n", "r", "b"}).value();
  // "n" is given twice and the later value wins, so the cell shows 2^70, which needs more than 64
  // bits, and not -42.
  SpanRecord s = record({{"n", to_field_value(-42)},
                         {"r", to_field_value(0.5)},
                         {"b", to_field_value(true)},
                         {"n", to_field_value(u128{1} << 70)}});
  // A start before the epoch is written as a negative count, here -5, while the end keeps the 2500
  // set by `record`.
  s.start = SystemTime(nanoseconds(-5));
  s.trace_id = ~u128{0};
  s.span_id = ~std::uint64_t{0};
  // Exporting the same span twice in one batch must give two equal rows, so nothing from the first
  // row may leak into the second.
  ASSERT_TRUE(csv->export_batch(std::vector<SpanRecord>{s, s}));
  const std::string row = std::string(32, 'f') + ",0000000000000001," + std::string(16, 'f') +
                          ",-5,2500,1180591620717411303424,0.5,true\n";
  EXPECT_EQ(*text, "trace_id,parent_span_id,span_id,start,end,n,r,b\n" + row + row);
}

// Ids as lowercase digits, zero-padded: each bit of each id alone, and ids
// whose every digit differs from its neighbours', in both halves of a trace
// id (against the record's own `hex_id`).
TEST(CsvExporter, IdsAsHexDigitsOfEveryPlace) {
  auto text = std::make_shared<std::string>();
  auto csv = CsvExporter::create(std::make_unique<StringWriter>(text), {}, {}).value();
  const u128 mixed = (u128{0x0123456789abcdefULL} << 64) | 0xfedcba9876543210ULL;
  std::vector<SpanRecord> batch;
  std::string expected = "trace_id,parent_span_id,span_id,start,end\n";
  // Rounds 0 to 127 set one bit of the trace id each; round 128 uses `mixed`, making 129 rows.
  for (int bit = 0; bit <= 128; ++bit) {
    SpanRecord s = record({});
    s.trace_id = bit < 128 ? u128{1} << bit : mixed;
    // The remainder keeps the shift below the 64-bit width, where a larger one would be undefined.
    // Each span id bit therefore comes up twice, once for each half of the trace id.
    s.span_id = bit < 128 ? std::uint64_t{1} << (bit % 64) : static_cast<std::uint64_t>(mixed);
    // Slides a 64-bit window over `mixed`: at bit 4 the parent id is ffedcba987654321, with its
    // top digit taken from the upper half.
    s.parent_span_id = static_cast<std::uint64_t>(mixed >> (bit % 64));
    expected += hex_id(s.trace_id, 32) + "," + hex_id(s.parent_span_id, 16) + "," +
                hex_id(s.span_id, 16) + ",1000,2500\n";
    batch.push_back(std::move(s));
  }
  ASSERT_TRUE(csv->export_batch(batch));
  EXPECT_EQ(*text, expected);
  // The expected rows come from `hex_id`, so this literal checks the digit order without relying
  // on it.
  EXPECT_NE(text->find("0123456789abcdeffedcba9876543210,"), std::string::npos);
}

TEST(CsvExporter, TimesOfEveryLengthAsTheirDecimalText) {
  // The values sit around changes in digit count, such as 99 to 100 and 999999 to 1000000, and
  // include negatives and the largest 64-bit time.
  const std::int64_t cases[] = {0,
                                7,
                                10,
                                99,
                                100,
                                101,
                                999'999,
                                1'000'000,
                                -1,
                                -100,
                                1765000000000000123,
                                std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t nanos : cases) {
    auto text = std::make_shared<std::string>();
    auto csv = CsvExporter::create(std::make_unique<StringWriter>(text), {}, {}).value();
    SpanRecord s = record({});
    s.start = SystemTime(nanoseconds(nanos));
    // Halving tests a second number per row. Integer division truncates toward zero, so -1 gives 0
    // and 7 gives 3.
    s.end = SystemTime(nanoseconds(nanos / 2));
    ASSERT_TRUE(csv->export_batch(std::vector<SpanRecord>{s}));
    const std::string row = text->substr(text->find('\n') + 1);
    EXPECT_EQ(row, "00000000000000000000000000000010,0000000000000001,0000000000000002," +
                       i128_text(nanos) + "," + i128_text(nanos / 2) + "\n")
        << nanos;
  }
}

// A name exported twice fills both columns with its last value; a category
// that is not held as text is compared by its text.
TEST(CsvExporter, RepeatedColumnsAndCategoriesOfAnyKind) {
  auto text = std::make_shared<std::string>();
  auto csv =
      CsvExporter::create(std::make_unique<StringWriter>(text), {"7"}, {"name", "cat", "name"})
          .value();
  // The integer 7 matches the listed category "7", and the integer 8 does not, so only the first
  // span gets a row. Being the filter attribute does not keep "cat" from also filling its own
  // column.
  const std::vector<SpanRecord> batch{
      record({{"name", to_field_value("a")},
              {"cat", to_field_value(7)},
              {"name", to_field_value("b")}}),
      record({{"cat", to_field_value(8)}, {"name", to_field_value("skipped")}}),
  };
  ASSERT_TRUE(csv->export_batch(batch));
  EXPECT_EQ(text->substr(text->find('\n') + 1),
            "00000000000000000000000000000010,0000000000000001,0000000000000002,1000,2500,b,7,b\n");
}

// Names of a column's length that differ from it, an empty name and a name
// longer than every column's fill no cell but their own.
TEST(CsvExporter, ColumnsMatchTheirWholeName) {
  auto text = std::make_shared<std::string>();
  auto csv = CsvExporter::create(std::make_unique<StringWriter>(text), {},
                                 {"thread.id", "dram_base", "", "pe_index", "x"})
                 .value();
  // The near misses differ only in their last byte: "thread.ix" from "thread.id", "pe_indey" from
  // "pe_index" and "y" from "x". `pe_index` itself gets no value, which leaves the empty cell
  // between 3 and 7.
  const std::vector<SpanRecord> batch{
      record({{"thread.id", to_field_value(5)},
              {"dram_base", to_field_value(1)},
              {"thread.ix", to_field_value(2)},
              {"", to_field_value(3)},
              {"a name longer than every column", to_field_value(4)},
              {"x", to_field_value(7)},
              {"y", to_field_value(6)},
              {"pe_indey", to_field_value(8)}}),
  };
  ASSERT_TRUE(csv->export_batch(batch));
  EXPECT_EQ(text->substr(text->find('\n') + 1),
            "00000000000000000000000000000010,0000000000000001,0000000000000002,1000,2500,"
            "5,1,3,,7\n");
}

// Names and cells of every length around the eight-byte steps: a name
// that differs from the column in any one byte fills nothing, the column's
// own name fills its cell, and a comma,
// quote or line break at any place quotes the cell.
TEST(CsvExporter, NamesAndCellsOfEveryLength) {
  for (std::size_t n = 1; n <= 20; ++n) {
    std::string column;
    for (std::size_t i = 0; i < n; ++i) column.push_back(static_cast<char>('a' + i % 26));
    // One near miss per position: for "abc" these are "_bc", "a_c" and "ab_". The column has only
    // letters, so '_' is a real difference everywhere. The attributes hold views into these
    // strings, so `near` is sized once and must not grow afterwards.
    std::vector<std::string> near(n, column);
    std::vector<std::pair<std::string_view, FieldValue>> attributes;
    for (std::size_t i = 0; i < n; ++i) {
      near[i][i] = '_';
      attributes.emplace_back(near[i], to_field_value(static_cast<int>(i)));
    }
    auto text = std::make_shared<std::string>();
    auto csv =
        CsvExporter::create(std::make_unique<StringWriter>(text), {}, {column, "x"}).value();
    attributes.emplace_back("x", to_field_value(9));
    ASSERT_TRUE(csv->export_batch(std::vector<SpanRecord>{record(attributes)}));
    // The second export adds the exact name after all the near misses, so the cell goes from empty
    // to 5 while "x" stays 9.
    attributes.emplace_back(column, to_field_value(5));
    ASSERT_TRUE(csv->export_batch(std::vector<SpanRecord>{record(attributes)}));
    EXPECT_EQ(text->substr(text->find('\n') + 1),
              "00000000000000000000000000000010,0000000000000001,0000000000000002,1000,2500,,9\n"
              "00000000000000000000000000000010,0000000000000001,0000000000000002,1000,2500,5,9\n")
        << column;
  }
  // Starts at 0 because an empty cell must stay empty and unquoted.
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::string plain(n, 'p');
    EXPECT_EQ(csv_cell(plain), plain);
    for (std::size_t at = 0; at < n; ++at) {
      for (const char special : {',', '"', '\r', '\n'}) {
        std::string cell = plain;
        cell[at] = special;
        // Only a quote changes the text inside: with n = 3 and at = 1, p"p becomes "p""p". A comma
        // or line break is kept as it is between the outer quotes.
        const std::string inner = special == '"' ? plain.substr(0, at) + "\"\"" + plain.substr(at + 1)
                                                 : cell;
        EXPECT_EQ(csv_cell(cell), "\"" + inner + "\"") << n << " " << at;
      }
    }
  }
}

TEST(CsvExporter, NoCategoriesStillWritesSpansWithoutOne) {
  auto text = std::make_shared<std::string>();
  auto csv = CsvExporter::create(std::make_unique<StringWriter>(text), {}, {}).value();
  // An empty category list does not mean that every category passes: the "NPU" span is dropped and
  // the span without "cat" is kept. The two line breaks counted below are the header's and that
  // one row's.
  const std::vector<SpanRecord> batch{record({}), record({{"cat", to_field_value("NPU")}})};
  ASSERT_TRUE(csv->export_batch(batch));
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
}

TEST(ChannelExporter, SendsEachBatchWholeAndFailsWhenTheReceiverIsGone) {
  std::vector<std::vector<SpanRecord>> received;
  bool open = true;
  // The callback receives the batch as its own vector and answers whether it was taken. It
  // captures `open` by reference, so clearing the flag later makes the next send fail.
  AsyncProfileChannelExporter exporter([&](std::vector<SpanRecord> batch) {
    if (!open) return false;
    received.push_back(std::move(batch));
    return true;
  });
  const std::vector<SpanRecord> batch{record({}), record({{"cat", to_field_value("x")}})};
  ASSERT_TRUE(exporter.export_batch(batch));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].size(), 2u);
  EXPECT_EQ(received[0][1].attributes[0].first, "cat");
  open = false;
  // A false answer from the callback comes back to the caller as an error, not as a silently lost
  // batch.
  EXPECT_EQ(exporter.export_batch(batch).error().to_string(), "Failed to send events");
  EXPECT_EQ(exporter.debug(), "AsyncProfileChannelExporter { sender: .. }");
}

}  // namespace
}  // namespace oskavel_telemetry
