// `AxisOperation`: one recorded step of an axis re-layout (pad, split,
// permute, slice, merge, tile, untile) and `AxisOperations`, the ordered
// list that lowering plans produce and the Lower/Unlower operators carry.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_ir_common {

struct AxisOperation {
  struct Pad {
    std::uint64_t axis;
    std::uint64_t padding;
    friend bool operator==(const Pad&, const Pad&) = default;
  };
  struct Split {
    std::uint64_t axis;
    std::uint64_t inner_size;
    friend bool operator==(const Split&, const Split&) = default;
  };
  struct Permute {
    std::vector<std::uint64_t> permutation;
    friend bool operator==(const Permute&, const Permute&) = default;
  };
  struct Slice {
    std::uint64_t axis;
    std::uint64_t slicing;
    friend bool operator==(const Slice&, const Slice&) = default;
  };
  struct Merge {
    std::uint64_t outer_axis;
    std::uint64_t inner_size;
    friend bool operator==(const Merge&, const Merge&) = default;
  };
  struct Tile {
    std::uint64_t axis;
    std::uint64_t amount;
    friend bool operator==(const Tile&, const Tile&) = default;
  };
  struct Untile {
    std::uint64_t axis;
    std::uint64_t amount;
    friend bool operator==(const Untile&, const Untile&) = default;
  };
  // Variant order is the serialised index order.
  std::variant<Pad, Split, Permute, Slice, Merge, Tile, Untile> op;

  friend bool operator==(const AxisOperation&, const AxisOperation&) = default;
};

struct AxisOperations {
  std::vector<AxisOperation> inner;
  friend bool operator==(const AxisOperations&, const AxisOperations&) = default;
};

// "Pad A3 4", "Split A1 8", "Permute [0, 2, 1]", "Slice A0 2",
// "Merge A1 A2 4", "Tile A0 3", "Untile A0 3".
std::string to_string(const AxisOperation& op);
// Each operation's form followed by " \n"; nothing for an empty list.
std::string to_string(const AxisOperations& ops);
// "Pad { axis: 3, padding: 4 }", "Permute { permutation: [0, 2, 1] }", ...
void debug_fmt(npu_utils::Formatter& f, const AxisOperation& op);
// "AxisOperations { inner: [Pad { axis: 3, padding: 4 }] }".
void debug_fmt(npu_utils::Formatter& f, const AxisOperations& ops);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::AxisOperation> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::AxisOperation& op, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(op), ctx);
  }
};

template <>
struct fmt::formatter<npu_ir_common::AxisOperations> : fmt::formatter<std::string_view> {
  auto format(const npu_ir_common::AxisOperations& ops, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::to_string(ops), ctx);
  }
};
