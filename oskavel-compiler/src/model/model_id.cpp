// The process-wide model counter and the target IR names.
#include "oskavel-compiler/src/model/model_id.h"

#include <array>
#include <atomic>

namespace oskavel_compiler {

namespace {

// Hands out model numbers from one shared counter and maps target IRs to and from their names.
// Both name tables are indexed by the numeric value of `TargetIr`, so their order must follow its
// enumerators.
std::atomic<std::uint32_t> next_id{0};

constexpr std::array<std::string_view, 6> kNames = {"dfg", "ldfg", "cdfg", "gir", "lir", "enf"};
constexpr std::array<std::string_view, 6> kPrinted = {"DFG", "LDFG", "CDFG", "GIR", "LIR", "ENF"};

}  // namespace

std::string to_string(ModelId id) {
  return fmt::format("{}", id);
}

ModelId next_model_id() {
  // Relaxed order is enough: the atomic increment alone makes the values distinct, and no other
  // data is published through the counter.
  return ModelId{next_id.fetch_add(1, std::memory_order_relaxed)};
}

npu_utils::Result<TargetIr> target_ir_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // The position found is the enumerator's value: "gir" matches at 3 and gives `Gir`, while
    // "GIR" matches nothing and fails.
    if (kNames[i] == text) return static_cast<TargetIr>(i);
  }
  return npu_utils::fail("unknown target IR: {}", text);
}

std::string_view as_str(TargetIr ir) {
  return kNames[static_cast<std::size_t>(ir)];
}

std::string_view printed(TargetIr ir) {
  return kPrinted[static_cast<std::size_t>(ir)];
}

}  // namespace oskavel_compiler
