// The architecture of an NPU card (`Arch`), its printed names and the texts
// that name it in device attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace device_api {

enum class Arch : std::uint8_t {
  TamrelA0 = 0,  // "tamrel-a0"
  Tamrel = 1,    // "tamrel"
  Corvanta = 2,  // "corvanta"
  U250 = 3,      // "u250"
};

// The printed name: "tamrel-a0", "tamrel", "corvanta" or "u250".
std::string_view arch_name(Arch arch);

// The architecture a whole text names, ignoring ASCII case: "tamrela0",
// "tamrel", "tamrelb0", "corvanta", "u250". The printed name "tamrel-a0" is
// not among them.
std::optional<Arch> arch_from_str(std::string_view text);

inline void debug_fmt(npu_utils::Formatter& f, Arch arch) {
  f.write(arch_name(arch));
}

}  // namespace device_api

template <>
struct fmt::formatter<device_api::Arch> : fmt::formatter<std::string_view> {
  auto format(device_api::Arch arch, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(device_api::arch_name(arch), ctx);
  }
};
