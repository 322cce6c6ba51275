// `SessionId`: the random version-4 UUID that names a session; printed
// "Sess-" and its first eight hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace oskavel_rt_core::driver {

struct SessionId {
  std::array<std::uint8_t, 16> bytes{};

  // 16 bytes from the system's random source with the version nibble 4 and
  // the variant bits 10.
  static SessionId new_random();
  // "Sess-1a2b3c4d"
  std::string to_string() const;
  // "1a2b3c4d-...." (hyphenated, lower case)
  std::string uuid() const;
  friend bool operator==(const SessionId&, const SessionId&) = default;
};
// SessionId(1a2b3c4d-0000-4000-8000-000000000000)
void debug_fmt(npu_utils::Formatter& f, const SessionId& id);

}  // namespace oskavel_rt_core::driver

template <>
struct std::hash<oskavel_rt_core::driver::SessionId> {
  std::size_t operator()(const oskavel_rt_core::driver::SessionId& id) const noexcept;
};

template <>
struct fmt::formatter<oskavel_rt_core::driver::SessionId> : fmt::formatter<std::string> {
  auto format(const oskavel_rt_core::driver::SessionId& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(id.to_string(), ctx);
  }
};
