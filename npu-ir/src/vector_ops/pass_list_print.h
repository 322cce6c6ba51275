// List printers of the pass program text forms: each writes the items of a
// list with the caller's separator between consecutive items.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-ir/src/vector_ops/pass_values.h"

namespace npu_ir::vector_ops {

// "Int32" or "Float32" per item.
void write_value_types(std::string& out, std::span<const PassValueType> types,
                       std::string_view separator);
// Each shape in its text form.
void write_buffer_shapes(std::string& out, std::span<const npu_ir_common::BufferShape> shapes,
                         std::string_view separator);
// "tile(4x, 16, stride=32)" per tile of two or more `tiles`; a single tile
// prints nothing, but the separators around it are still written.
void write_tiles(std::string& out, std::span<const Tile> tiles, std::string_view separator);

// "key: value" per (key, value) item; the value in its fmt form.
template <typename Range>
void write_keyed(std::string& out, const Range& items, std::string_view separator) {
  bool first = true;
  for (const auto& [key, value] : items) {
    if (!first) out += separator;
    first = false;
    out += fmt::format("{}: {}", key, value);
  }
}

}  // namespace npu_ir::vector_ops
