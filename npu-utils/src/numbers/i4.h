// The device's 4-bit signed integers: `i4` (one value -8..7 held
// sign-extended in a byte) and `di4` (two such values packed in one byte,
// the low half in bits 0-3 and the high half in bits 4-7).
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_utils {

// One byte that reads as the same number as an i8 (-8 is the byte 0xF8).
// Equality and ordering are those of the held number; since the byte is
// the number, that is also bit equality.
class i4 {
 public:
  constexpr i4() = default;

  // The byte as held in decoded (one value per byte) tensor data.
  static constexpr i4 from_bits(std::uint8_t bits) { return i4(static_cast<std::int8_t>(bits)); }
  constexpr std::uint8_t to_bits() const { return static_cast<std::uint8_t>(value_); }

  // 7 above 7, -8 below -8, otherwise the value itself.
  static constexpr i4 saturating_from_i32(std::int32_t v) {
    return i4(static_cast<std::int8_t>(v > 7 ? 7 : (v < -8 ? -8 : v)));
  }
  // Bits 0-3 (or bits 4-7) of a byte, sign-extended.
  static constexpr i4 from_low_nibble(std::uint8_t byte) {
    return i4(static_cast<std::int8_t>(static_cast<std::int8_t>(byte << 4) >> 4));
  }
  static constexpr i4 from_high_nibble(std::uint8_t byte) {
    return i4(static_cast<std::int8_t>(static_cast<std::int8_t>(byte) >> 4));
  }

  constexpr std::int8_t value() const { return value_; }
  constexpr std::int32_t to_i32() const { return value_; }
  constexpr double to_f64() const { return value_; }
  // The two's-complement 4-bit pattern, for packing into a nibble.
  constexpr std::uint8_t nibble() const { return static_cast<std::uint8_t>(value_ & 0x0F); }

  static constexpr i4 min_value() { return i4(-8); }
  static constexpr i4 max_value() { return i4(7); }

  friend constexpr bool operator==(i4 a, i4 b) { return a.value_ == b.value_; }
  friend constexpr std::strong_ordering operator<=>(i4 a, i4 b) { return a.value_ <=> b.value_; }

 private:
  explicit constexpr i4(std::int8_t v) : value_(v) {}
  std::int8_t value_ = 0;
};

// One byte holding two i4 halves. Equality compares the byte (both halves).
class di4 {
 public:
  constexpr di4() = default;

  static constexpr di4 from_bits(std::uint8_t bits) { return di4(bits); }
  constexpr std::uint8_t to_bits() const { return bits_; }

  static constexpr di4 from_halves(i4 low, i4 high) {
    return di4(static_cast<std::uint8_t>((high.nibble() << 4) | low.nibble()));
  }

  constexpr i4 low() const { return i4::from_low_nibble(bits_); }
  constexpr i4 high() const { return i4::from_high_nibble(bits_); }
  // A copy with one half replaced and the other kept.
  constexpr di4 with_low(i4 v) const {
    return di4(static_cast<std::uint8_t>((bits_ & 0xF0u) | v.nibble()));
  }
  constexpr di4 with_high(i4 v) const {
    return di4(static_cast<std::uint8_t>((bits_ & 0x0Fu) | (v.nibble() << 4)));
  }

  static constexpr di4 min_value() { return di4(0x88); }  // -8 in both halves
  static constexpr di4 max_value() { return di4(0x77); }  // 7 in both halves

  friend constexpr bool operator==(di4 a, di4 b) { return a.bits_ == b.bits_; }

 private:
  explicit constexpr di4(std::uint8_t bits) : bits_(bits) {}
  std::uint8_t bits_ = 0;
};

static_assert(sizeof(i4) == 1 && std::is_trivially_copyable_v<i4>);
static_assert(sizeof(di4) == 1 && std::is_trivially_copyable_v<di4>);

// Debug forms: an i4 prints its number; a di4 its halves, "(low, high)".
inline void debug_fmt(Formatter& f, i4 v) {
  f.write(fmt::format("{}", v.to_i32()));
}
inline void debug_fmt(Formatter& f, di4 v) {
  f.write(fmt::format("({}, {})", v.low().to_i32(), v.high().to_i32()));
}

}  // namespace npu_utils

template <>
struct fmt::formatter<npu_utils::i4> : fmt::formatter<int> {
  auto format(npu_utils::i4 v, fmt::format_context& ctx) const {
    return fmt::formatter<int>::format(v.to_i32(), ctx);
  }
};

template <>
struct fmt::formatter<npu_utils::di4> : fmt::formatter<std::string_view> {
  auto format(npu_utils::di4 v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(
        fmt::format("({}, {})", v.low().to_i32(), v.high().to_i32()), ctx);
  }
};
