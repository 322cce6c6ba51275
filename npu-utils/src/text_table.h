// A small renderer of text tables for diagnostic forms: rows of cells, each
// cell possibly multi-line and spanning several columns, centred within
// simple "+---+" / "|" borders. A rendered table can sit inside another's cell.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace npu_utils {

struct TextCell {
  TextCell(std::string text, std::size_t col_span = 1)  // NOLINT: implicit from text
      : text(std::move(text)), col_span(col_span) {}
  TextCell(const char* text, std::size_t col_span = 1)  // NOLINT: implicit from text
      : text(text), col_span(col_span) {}

  // Lines separated by '\n'; each line is centred on its own.
  std::string text;
  // Number of columns the cell covers; 0 counts as 1.
  std::size_t col_span = 1;
};

// Example: a row {"N", "C"} above a row {"1", "3"} renders as
//   +---+---+
//   | N | C |
//   +---+---+
//   | 1 | 3 |
//   +---+---+
// Rows that cover fewer columns than the widest row are filled with empty
// cells. Widths count code points (UTF-8), not bytes.
class TextTable {
 public:
  // Blanks on each side of a cell's widest line.
  explicit TextTable(std::size_t padding = 1) : padding_(padding) {}

  TextTable& add_row(std::vector<TextCell> cells) {
    rows_.push_back(std::move(cells));
    return *this;
  }
  std::size_t num_rows() const { return rows_.size(); }

  // The table's lines joined by '\n', without a trailing line break.
  std::string render() const;

 private:
  std::size_t padding_;
  std::vector<std::vector<TextCell>> rows_;
};

}  // namespace npu_utils
