// `bool8`: the host type of flag elements, one byte each. Tensor data may
// hold any byte there: a non-zero byte reads as true, and a written flag is
// always stored as 0 or 1.
#pragma once

#include <cstdint>
#include <type_traits>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_utils {

class bool8 {
 public:
  constexpr bool8() = default;
  constexpr bool8(bool v) : bits_(v ? 1 : 0) {}  // NOLINT: a flag reads as a bool8

  // The byte as held in tensor data.
  static constexpr bool8 from_bits(std::uint8_t bits) {
    bool8 b;
    b.bits_ = bits;
    return b;
  }
  constexpr std::uint8_t to_bits() const { return bits_; }
  constexpr bool value() const { return bits_ != 0; }
  constexpr explicit operator bool() const { return value(); }

  // Equality compares what the flags read as, not their bytes.
  friend constexpr bool operator==(bool8 a, bool8 b) { return a.value() == b.value(); }

 private:
  std::uint8_t bits_ = 0;
};

static_assert(sizeof(bool8) == 1 && std::is_trivially_copyable_v<bool8>);

inline void debug_fmt(Formatter& f, bool8 v) {
  f.write(v.value() ? "true" : "false");
}

}  // namespace npu_utils

template <>
struct fmt::formatter<npu_utils::bool8> : fmt::formatter<bool> {
  auto format(npu_utils::bool8 v, fmt::format_context& ctx) const {
    return fmt::formatter<bool>::format(v.value(), ctx);
  }
};
