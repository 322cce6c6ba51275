// The contraction mapping: its fourteen fields in order, the walk over all
// axes level by level, and the text form with one block per level and one
// column per axis.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/tu_contraction.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/tu_ops/tu_bytes.h"

namespace npu_ir::tu_ops {
namespace {

using codec::testing::expect_prefixes_fail;
using npu_ir_common::AxisTag;
using npu_ir_common::ElementKind;
using testing::Bytes;
using testing::decode_error;
using testing::decode_exact;

TuContraction sample() {
  TuContraction c;
  c.input_element_type = testing::plain_type(ElementKind::Bfloat16);
  c.output_element_type = testing::plain_type(ElementKind::Float32);
  c.slice = {TuContractionAxis{AxisTag::label("N"), 2, false, true, false}};
  c.acc = {TuContractionAxis{AxisTag::label("C"), 3, false, false, true}};
  c.lat = {TuContractionAxis{AxisTag::label("W"), 4, true, false, false},
           TuContractionAxis{AxisTag::label("H"), 5, false, false, true}};
  return c;
}

Bytes sample_bytes() {
  Bytes b;
  b.plain_type(5).plain_type(0);
  b.u64(1).u32(1).str("N").u64(2).u8(0).u8(1).u8(0);  // slice
  b.u64(0);                                           // gat
  b.u64(0);                                           // outer_acc
  b.u64(1).u32(1).str("C").u64(3).u8(0).u8(0).u8(1);  // acc
  for (int i = 0; i < 7; ++i) b.u64(0);               // shift_reuse .. dpe_elementwise
  b.u64(2).u32(1).str("W").u64(4).u8(1).u8(0).u8(0).u32(1).str("H").u64(5).u8(0).u8(0).u8(1);
  return b;
}

TEST(TuContractionCodec, FourteenFieldsInOrder) {
  const auto bytes = sample_bytes().vec();
  EXPECT_EQ(decode_exact<TuContraction>(bytes), sample());
  expect_prefixes_fail<TuContraction>(bytes);
  // The last flag of the last axis.
  auto bad = bytes;
  bad.back() = 2;
  EXPECT_EQ(decode_error<TuContraction>(bad),
            "invalid u8 while decoding bool, expected 0 or 1, found 2");
}

TEST(TuContractionAxes, LevelByLevel) {
  const auto c = sample();
  std::vector<std::uint64_t> sizes;
  for (const auto* axis : c.axes()) sizes.push_back(axis->size);
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{2, 3, 4, 5}));
  EXPECT_TRUE(TuContraction{}.axes().empty());
}

TEST(TuContractionText, ElementTypesThenOneBlockPerLevel) {
  const std::string text = sample().text();
  EXPECT_EQ(text.rfind("bf16\nf32\n", 0), 0u) << text;
  for (const char* label :
       {"slice", "gat↓", "outer_acc", "acc↓", "shift_reuse", "shift_reuse_acc↓", "feed_reuse",
        "feed_reuse_acc↓", "mac_rows", "dpe_reg_tile", "dpe_elementwise", "lat↓"}) {
    EXPECT_NE(text.find(label), std::string::npos) << label << "\n" << text;
  }
  // The lat axis W (absent from the input) shows F and O only; the reduced
  // axis H (absent from the output) I and F only.
  const auto lines = [&] {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
  }();
  std::size_t i_row = 0, f_row = 0, o_row = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].find(" I ") != std::string::npos) i_row = k;
    if (lines[k].find(" F ") != std::string::npos) f_row = k;
    if (lines[k].find(" O ") != std::string::npos) o_row = k;
  }
  ASSERT_GT(i_row, 0u);
  EXPECT_GT(f_row, i_row);
  EXPECT_GT(o_row, f_row);
  // Four axes: N, C and H carry the input, C, W and H the filter, N and W
  // the output.
  const auto count = [](const std::string& line, const char* cell) {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = line.find(cell, p)) != std::string::npos; ++p) ++n;
    return n;
  };
  EXPECT_EQ(count(lines[i_row], " I "), 3u) << text;
  EXPECT_EQ(count(lines[f_row], " F "), 3u) << text;
  EXPECT_EQ(count(lines[o_row], " O "), 2u) << text;
}

// The cells of one rendered table line, trimmed, between its borders.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = line.find('|');
  for (std::size_t end;
       start != std::string::npos && (end = line.find('|', start + 1)) != std::string::npos;
       start = end) {
    const std::string cell = line.substr(start + 1, end - start - 1);
    const auto first = cell.find_first_not_of(' ');
    out.push_back(first == std::string::npos
                      ? ""
                      : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
  }
  return out;
}

TEST(TuContractionText, AnUntaggedAxisKeepsItsColumn) {
  // An untagged axis in the middle of a level prints "None" in its column;
  // the axes after it, in its level and the next, stay above their sizes.
  TuContraction c;
  c.acc = {TuContractionAxis{AxisTag::label("a"), 2}, TuContractionAxis{AxisTag::none(), 3},
           TuContractionAxis{AxisTag::label("b"), 4}};
  c.shift_reuse = {TuContractionAxis{AxisTag::label("z"), 5}};
  const std::string text = c.text();
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    rows.push_back(cells_of(text.substr(start, end - start)));
  rows.push_back(cells_of(text.substr(start)));
  const auto tags = std::ranges::find_if(
      rows, [](const auto& row) { return std::ranges::find(row, "None") != row.end(); });
  ASSERT_NE(tags, rows.end()) << text;
  const auto& sizes = *std::ranges::find_if(
      rows, [](const auto& row) { return std::ranges::find(row, "3") != row.end(); });
  ASSERT_EQ(tags->size(), sizes.size()) << text;
  const auto column = [](const std::vector<std::string>& row, const char* cell) {
    return std::ranges::find(row, cell) - row.begin();
  };
  EXPECT_EQ(column(*tags, "a"), column(sizes, "2")) << text;
  EXPECT_EQ(column(*tags, "None"), column(sizes, "3")) << text;
  EXPECT_EQ(column(*tags, "b"), column(sizes, "4")) << text;
  EXPECT_EQ(column(*tags, "z"), column(sizes, "5")) << text;
  EXPECT_EQ(column(*tags, "b") + 1, column(*tags, "z")) << text;
}

}  // namespace
}  // namespace npu_ir::tu_ops
