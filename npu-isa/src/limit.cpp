// Building sequencer loop limits from dimension sizes.
#include "npu-isa/src/limit.h"

#include <vector>

#include <fmt/format.h>

namespace npu_isa {

// Turns loop sizes into eight 16-bit entries or an error text. Sizes given outermost first are
// reversed and then take the same path as innermost-first ones. The count is checked first, then
// unused entries are filled, and last each entry is narrowed.
std::string InsufficientSequencerEntries::to_string() const {
  return fmt::format("insufficient sequencer entries: required {}", required);
}

void debug_fmt(npu_utils::Formatter& f, const InsufficientSequencerEntries& e) {
  npu_utils::DebugStruct(f, "InsufficientSequencerEntries").field("required", e.required).finish();
}

npu_utils::Result<Limit> Limit::from_dims(std::span<const std::uint64_t> dims) {
  std::vector<std::uint64_t> innermost(dims.rbegin(), dims.rend());
  return from_innermost(innermost);
}

npu_utils::Result<Limit> Limit::from_innermost(std::span<const std::uint64_t> sizes) {
  if (sizes.size() > max_sequencer_entries()) {
    return npu_utils::fail(InsufficientSequencerEntries{sizes.size()}.to_string());
  }
  // A loop of 1 leaves the iteration count unchanged: sizes {3, 2} become 3, 2, 1, 1, 1, 1, 1, 1.
  std::array<std::uint64_t, 8> filled{1, 1, 1, 1, 1, 1, 1, 1};
  for (std::size_t i = 0; i < sizes.size(); ++i) filled[i] = sizes[i];
  return Limit{TRY(check(filled))};
}

npu_utils::Result<std::array<std::uint16_t, 8>> Limit::check(
    const std::array<std::uint64_t, 8>& entries) {
  std::array<std::uint16_t, 8> out{};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Tested before the cast, which would wrap 65536 to 0.
    if (entries[i] > UINT16_MAX) return npu_utils::fail("{} is too large for Limit", entries[i]);
    out[i] = static_cast<std::uint16_t>(entries[i]);
  }
  return out;
}

void debug_fmt(npu_utils::Formatter& f, const Limit& l) {
  npu_utils::DebugTuple(f, "Limit")
      .field(std::vector<std::uint16_t>(l.entries.begin(), l.entries.end()))
      .finish();
}

}  // namespace npu_isa
