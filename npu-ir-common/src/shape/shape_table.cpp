// Shape tables rendered through the shared text-table facility.
#include "npu-ir-common/src/shape/shape_table.h"

#include <algorithm>

#include "npu-utils/src/text_table.h"

namespace npu_ir_common {

// Collects rows of text cells and turns them into a text table only in render(). Columns and rows
// may be mixed: a column extends the first rows already there, and one shorter than the table
// leaves the remaining rows as they were.
void ShapeTable::add_column(const std::vector<std::string>& cells) {
  if (rows_.size() < cells.size()) rows_.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) rows_[i].push_back(Cell{cells[i], false});
}

void ShapeTable::add_row(std::vector<std::string> cells) {
  std::vector<Cell> row;
  for (auto& c : cells) row.push_back(Cell{std::move(c), false});
  rows_.push_back(std::move(row));
}

void ShapeTable::add_spanning_row(std::string text) {
  rows_.push_back({Cell{std::move(text), true}});
}

std::string ShapeTable::render() const {
  // The full width must be known before any spanning cell is emitted, hence two passes. Starting
  // at 1 gives a table of only spanning rows a valid span.
  std::size_t columns = 1;
  for (const auto& row : rows_) {
    if (!(row.size() == 1 && row[0].spans_all)) columns = std::max(columns, row.size());
  }
  npu_utils::TextTable table;
  for (const auto& row : rows_) {
    std::vector<npu_utils::TextCell> cells;
    for (const auto& c : row) cells.emplace_back(c.text, c.spans_all ? columns : 1);
    table.add_row(std::move(cells));
  }
  return table.render();
}

}  // namespace npu_ir_common
