// The chip kind derived from a configuration's architecture id, and the
// tests other code asks of it (first generation, first-generation-like,
// second generation).
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_config {

enum class ArchitectureKind : std::uint8_t { Tamrel = 0, Corvanta = 1, TamrelB0 = 2, Id1000 = 3 };

constexpr bool is_tamrel(ArchitectureKind k) {
  return (static_cast<std::uint8_t>(k) & 1) == 0;
}
constexpr bool is_tamrel_like(ArchitectureKind k) {
  return ((13u >> static_cast<std::uint8_t>(k)) & 1) != 0;
}
constexpr bool is_corvanta(ArchitectureKind k) {
  return k == ArchitectureKind::Corvanta;
}

std::string_view name(ArchitectureKind k);
inline void debug_fmt(npu_utils::Formatter& f, ArchitectureKind k) {
  f.write(name(k));
}

}  // namespace npu_config

template <>
struct fmt::formatter<npu_config::ArchitectureKind> : fmt::formatter<std::string_view> {
  auto format(npu_config::ArchitectureKind k, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_config::name(k), ctx);
  }
};
