// Sequencer loop limits: a command's loop nest as exactly eight 16-bit
// counts, innermost first, with the errors of a nest that does not fit.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_isa {

// Loop entries of a command, for every chip architecture.
constexpr std::size_t max_sequencer_entries() {
  return 8;
}
// The fill value of entry lists other than the limits.
constexpr std::uint64_t sequencer_zero_fill() {
  return 0;
}

// A request needed more sequencer entries than there are.
struct InsufficientSequencerEntries {
  std::uint64_t required = 0;
  // "insufficient sequencer entries: required {}"
  std::string to_string() const;
  friend bool operator==(const InsufficientSequencerEntries&,
                         const InsufficientSequencerEntries&) = default;
};
void debug_fmt(npu_utils::Formatter& f, const InsufficientSequencerEntries& e);

struct Limit {
  std::array<std::uint16_t, 8> entries{1, 1, 1, 1, 1, 1, 1, 1};  // innermost first

  // Sizes outermost first.
  [[nodiscard]] static npu_utils::Result<Limit> from_dims(std::span<const std::uint64_t> dims);
  // Sizes innermost first; missing entries are 1. Nine or more sizes fail
  // with InsufficientSequencerEntries, a size above 65535 with
  // "{} is too large for Limit".
  [[nodiscard]] static npu_utils::Result<Limit> from_innermost(
      std::span<const std::uint64_t> sizes);
  [[nodiscard]] static npu_utils::Result<std::array<std::uint16_t, 8>> check(
      const std::array<std::uint64_t, 8>& entries);

  friend bool operator==(const Limit&, const Limit&) = default;
};
void debug_fmt(npu_utils::Formatter& f, const Limit& l);

}  // namespace npu_isa
