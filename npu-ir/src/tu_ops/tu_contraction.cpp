// The contraction mapping's codec, its walk over all axes and its text form.
#include "npu-ir/src/tu_ops/tu_contraction.h"

#include <algorithm>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/record_layout.h"
#include "npu-utils/src/text_table.h"

namespace tu = npu_ir::tu_ops;

namespace npu_ir::tu_ops {

namespace {

using Row = std::vector<npu_utils::TextCell>;

// One cell per axis, the untagged ones printed "None" too: a row that
// stopped at the first untagged axis would shift the later levels' cells
// under the wrong labels.
Row axis_table_tag_row(std::span<const TuContractionAxis> axes) {
  Row row;
  for (const auto& axis : axes) row.emplace_back(fmt::format("{}", axis.tag));
  return row;
}

Row axis_table_size_row(std::span<const TuContractionAxis> axes) {
  Row row;
  for (const auto& axis : axes) row.emplace_back(fmt::format("{}", axis.size));
  return row;
}

// "I", "F" and "O" for the axes that the input, the filter and the output
// carry; an empty cell for the others.
std::array<Row, 3> axis_table_flag_rows(std::span<const TuContractionAxis> axes) {
  // The fields record absence, so the letter appears when the flag is false. The order input,
  // filter, output is the one text() relies on when it appends these to its rows 2, 3 and 4.
  std::array<Row, 3> rows;
  for (const auto& axis : axes) {
    rows[0].emplace_back(axis.absent_in_input ? "" : "I");
    rows[1].emplace_back(axis.absent_in_filter ? "" : "F");
    rows[2].emplace_back(axis.absent_in_output ? "" : "O");
  }
  return rows;
}

void append(Row& to, Row from) {
  std::move(from.begin(), from.end(), std::back_inserter(to));
}

}  // namespace

std::array<const std::vector<TuContractionAxis>*, TuContraction::kLevels> TuContraction::levels()
    const {
  // The order here has to match the labels in text(), which pairs the two by index; swapping two
  // entries would print axes under the wrong level. The pointers refer to this object's own
  // vectors, so they must not outlive it.
  return {&slice,           &gat,        &outer_acc,      &acc,      &shift_reuse,
          &shift_reuse_acc, &feed_reuse, &feed_reuse_acc, &mac_rows, &dpe_reg_tile,
          &dpe_elementwise, &lat};
}

// Flattens levels() into one list and drops the level boundaries; empty levels leave no trace. The
// pointers go to elements inside the level vectors, so adding axes to a level can leave them
// dangling.
std::vector<const TuContractionAxis*> TuContraction::axes() const {
  std::vector<const TuContractionAxis*> out;
  for (const auto* level : levels()) {
    for (const auto& axis : *level) out.push_back(&axis);
  }
  return out;
}

// Builds a heading row and five body rows (tag, size, then the three operand flags) level by
// level, so that each body row receives the same number of cells as the heading spans.
std::string TuContraction::text() const {
  // The arrow marks the levels whose axes are accumulated over.
  static constexpr std::array<std::string_view, kLevels> labels = {
      "slice",           "gat↓",
      "outer_acc",       "acc↓",
      "shift_reuse",     "shift_reuse_acc↓",
      "feed_reuse",      "feed_reuse_acc↓",
      "mac_rows",        "dpe_reg_tile",
      "dpe_elementwise", "lat↓"};
  const auto all = levels();
  Row head;
  std::array<Row, 5> rows;
  for (std::size_t l = 0; l < kLevels; ++l) {
    const auto& level = *all[l];
    // The heading cell spans one column per axis, but at least one. If slice has two axes and gat
    // has none, the headings span 2 and 1 columns, and each body row gets two filled cells and one
    // blank.
    head.emplace_back(std::string(labels[l]), std::max<std::size_t>(level.size(), 1));
    if (level.empty()) {
      // Without this blank, the cells of the following levels would move one column left, under
      // the wrong heading.
      for (auto& row : rows) row.emplace_back("");
      continue;
    }
    append(rows[0], axis_table_tag_row(level));
    append(rows[1], axis_table_size_row(level));
    auto flags = axis_table_flag_rows(level);
    // Rows 0 and 1 already hold tags and sizes, hence the offset of 2.
    for (std::size_t k = 0; k < flags.size(); ++k) append(rows[2 + k], std::move(flags[k]));
  }
  npu_utils::TextTable table;
  table.add_row(std::move(head));
  for (auto& row : rows) table.add_row(std::move(row));
  return fmt::format("{}\n{}\n{}", input_element_type, output_element_type, table.render());
}

}  // namespace npu_ir::tu_ops

// Names the axis fields in the order the struct declares them. The record for TuContraction below
// does the same with its two element types and twelve levels, so both need to be kept in step with
// the header.
TU_RECORD(tu::TuContractionAxis, "TuContractionAxis", TU_FIELD(tu::TuContractionAxis, tag),
          TU_FIELD(tu::TuContractionAxis, size), TU_FIELD(tu::TuContractionAxis, absent_in_input),
          TU_FIELD(tu::TuContractionAxis, absent_in_filter),
          TU_FIELD(tu::TuContractionAxis, absent_in_output));
NPU_CODEC_DEFINE(tu::TuContractionAxis)

TU_RECORD(tu::TuContraction, "TuContraction", TU_FIELD(tu::TuContraction, input_element_type),
          TU_FIELD(tu::TuContraction, output_element_type), TU_FIELD(tu::TuContraction, slice),
          TU_FIELD(tu::TuContraction, gat), TU_FIELD(tu::TuContraction, outer_acc),
          TU_FIELD(tu::TuContraction, acc), TU_FIELD(tu::TuContraction, shift_reuse),
          TU_FIELD(tu::TuContraction, shift_reuse_acc), TU_FIELD(tu::TuContraction, feed_reuse),
          TU_FIELD(tu::TuContraction, feed_reuse_acc), TU_FIELD(tu::TuContraction, mac_rows),
          TU_FIELD(tu::TuContraction, dpe_reg_tile), TU_FIELD(tu::TuContraction, dpe_elementwise),
          TU_FIELD(tu::TuContraction, lat));
NPU_CODEC_DEFINE(tu::TuContraction)
