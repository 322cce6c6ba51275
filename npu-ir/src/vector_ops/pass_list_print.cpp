// List printers of the pass program text forms.
#include "npu-ir/src/vector_ops/pass_list_print.h"

namespace npu_ir::vector_ops {

// Each printer appends to the caller's string in place and writes the separator before every item
// but the first, so an empty list leaves the string untouched.
void write_value_types(std::string& out, std::span<const PassValueType> types,
                       std::string_view separator) {
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += separator;
    out += name_of(types[i]);
  }
}

void write_buffer_shapes(std::string& out, std::span<const npu_ir_common::BufferShape> shapes,
                         std::string_view separator) {
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (i > 0) out += separator;
    out += npu_ir_common::to_string(shapes[i]);
  }
}

void write_tiles(std::string& out, std::span<const Tile> tiles, std::string_view separator) {
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (i > 0) out += separator;
    // With tile counts 4, 1 and 2, the first and third tiles are printed with two separators in a
    // row between them.
    if (tiles[i].tiles >= 2) out += to_string(tiles[i]);
  }
}

}  // namespace npu_ir::vector_ops
