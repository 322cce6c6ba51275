// BufferType: the device memory kind a tensor's buffer lives in. The value is
// the variant number; the display form is the lower-case name ("dram"), the
// debug form the variant name ("Dram").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_ir_common {

enum class BufferType : std::uint8_t {
  Dram = 0,
  Tcm = 1,
  Sram = 2,
  Trf = 3,
  Vrf = 4,
  Acc = 5,
  VAcc = 6,
};

inline constexpr std::size_t kBufferTypeCount = 7;

// The buffer type with the given variant number, if any.
std::optional<BufferType> buffer_type_from_index(std::size_t index);
// "dram", "tcm", "sram", "trf", "vrf", "acc", "vacc".
std::string_view buffer_type_name(BufferType t);
// "Dram", "Tcm", "Sram", "Trf", "Vrf", "Acc", "VAcc".
std::string_view buffer_type_variant_name(BufferType t);

void debug_fmt(npu_utils::Formatter& f, BufferType t);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::BufferType> : fmt::formatter<std::string_view> {
  auto format(npu_ir_common::BufferType t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir_common::buffer_type_name(t), ctx);
  }
};
