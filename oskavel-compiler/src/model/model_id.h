// Model identifiers given out once per process, and the names of the
// program forms the compiler can produce.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "npu-utils/src/error.h"

namespace oskavel_compiler {

// One model within the process; printed "Model-0042" (at least four digits).
struct ModelId {
  std::uint32_t value = 0;
  friend bool operator==(const ModelId&, const ModelId&) = default;
  friend auto operator<=>(const ModelId&, const ModelId&) = default;
};

std::string to_string(ModelId id);

// The next identifier of a process-wide counter starting at 0 (wrapping
// after 4294967295); safe from any thread, never the same value twice
// before the counter wraps.
ModelId next_model_id();

// Program forms a compile can ask for; only `Enf` is executable.
enum class TargetIr : std::uint8_t { Dfg, Ldfg, Cdfg, Gir, Lir, Enf };

// The variant whose lower-case name is exactly `text`; any other text fails.
[[nodiscard]] npu_utils::Result<TargetIr> target_ir_from_str(std::string_view text);
// "dfg", ..., "enf".
std::string_view as_str(TargetIr ir);
// "DFG", ..., "ENF".
std::string_view printed(TargetIr ir);

}  // namespace oskavel_compiler

template <>
struct fmt::formatter<oskavel_compiler::ModelId> : fmt::formatter<std::string_view> {
  // Formatted apart and copied: fmt::format_to into the context would
  // compile fmt's whole formatting engine into every file that prints one.
  auto format(oskavel_compiler::ModelId id, fmt::format_context& ctx) const {
    const std::string text = fmt::format("Model-{:04}", id.value);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

template <>
struct fmt::formatter<oskavel_compiler::TargetIr> : fmt::formatter<std::string_view> {
  auto format(oskavel_compiler::TargetIr ir, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(oskavel_compiler::printed(ir), ctx);
  }
};
