// Sequencer loop strides: the step of each loop of a command's loop nest as
// eight signed 32-bit counts, innermost first, beside the loop limits.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_isa {

inline constexpr const char* kOutOfRangeConversion =
    "out of range integral type conversion attempted";

struct SequencerStrides {
  std::array<std::int32_t, 8> entries{};  // innermost first

  // Strides innermost first; missing entries are 0. Nine or more fail with
  // "insufficient sequencer entries: required {}", a stride outside the
  // signed 32-bit range with "out of range integral type conversion
  // attempted".
  [[nodiscard]] static npu_utils::Result<SequencerStrides> from_innermost(
      std::span<const std::int64_t> strides);

  friend bool operator==(const SequencerStrides&, const SequencerStrides&) = default;
};
void debug_fmt(npu_utils::Formatter& f, const SequencerStrides& s);

// The stride entries of a sequencer walk with the walk's base.
struct SequencerStrideEntries {
  SequencerStrides strides;
  std::uint32_t base = 0;
  friend bool operator==(const SequencerStrideEntries&, const SequencerStrideEntries&) = default;
};

// The entries of a walk from `base` over `strides`, given outermost first.
// The strides are signed: a strided layout may step backwards.
[[nodiscard]] npu_utils::Result<SequencerStrideEntries> sequencer_strides(
    std::uint32_t base, std::span<const std::int64_t> strides);

}  // namespace npu_isa
