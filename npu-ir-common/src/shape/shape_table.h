// The text tables of the alternate diagnostic forms of device-layout shapes:
// rows of centred cells (one per axis, or one spanning all columns), built
// row by row or column by column, rendered by the shared text-table facility.
#pragma once

#include <string>
#include <vector>

namespace npu_ir_common {

class ShapeTable {
 public:
  // Appends one cell to each of the first rows (creating them as needed).
  void add_column(const std::vector<std::string>& cells);
  // Appends a row of one-column cells.
  void add_row(std::vector<std::string> cells);
  // Appends a row holding one cell that spans every column.
  void add_spanning_row(std::string text);
  std::string render() const;

 private:
  struct Cell {
    std::string text;
    bool spans_all = false;
  };
  std::vector<std::vector<Cell>> rows_;
};

}  // namespace npu_ir_common
