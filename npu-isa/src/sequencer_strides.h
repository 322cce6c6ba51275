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

}  // namespace npu_isa
