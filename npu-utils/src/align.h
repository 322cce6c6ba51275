// Alignment arithmetic: rounding sizes up to a multiple, exact division, and
// conversion between byte counts and SRAM access units of a given width.
// ParamError is the instruction-set parameter error those conversions report.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_utils {

// The error of an instruction-set parameter conversion; variants in tag order.
class ParamError {
 public:
  struct OutOfRange {
    std::string value;
    friend bool operator==(const OutOfRange&, const OutOfRange&) = default;
  };
  struct ApplyError {
    friend bool operator==(const ApplyError&, const ApplyError&) = default;
  };
  struct AlignmentError {
    std::uint64_t required = 0;
    friend bool operator==(const AlignmentError&, const AlignmentError&) = default;
  };
  struct TryFromError {
    friend bool operator==(const TryFromError&, const TryFromError&) = default;
  };
  using Variant = std::variant<OutOfRange, ApplyError, AlignmentError, TryFromError>;

  // Construction, copies, moves and comparison are compiled once, in align.cpp: inline, every file
  // that includes this header paid for the variant's visits at its end, whether it used them or
  // not.
  explicit ParamError(Variant v);
  ParamError(const ParamError&);
  ParamError(ParamError&&) noexcept;
  ParamError& operator=(const ParamError&);
  ParamError& operator=(ParamError&&) noexcept;
  ~ParamError();

  static ParamError out_of_range(std::string value);
  static ParamError apply_error();
  static ParamError alignment_error(std::uint64_t required);
  static ParamError try_from_error();

  const Variant& variant() const { return v_; }
  // The variant's tag: 0 OutOfRange, 1 ApplyError, 2 AlignmentError, 3 TryFromError.
  std::size_t index() const { return v_.index(); }
  template <typename V>
  bool is() const {
    return std::holds_alternative<V>(v_);
  }
  template <typename V>
  const V* get_if() const {
    return std::get_if<V>(&v_);
  }

  // "{} is out of range.", "interal application failed.",
  // "{} alignment is required.", "TryFromError".
  std::string to_string() const;

  friend bool operator==(const ParamError&, const ParamError&);

 private:
  Variant v_;
};

void debug_fmt(Formatter& f, const ParamError& e);

// Rounds `value` up to a multiple of `alignment` (not necessarily a power of
// two). Stops on a zero alignment, naming both values compared. Wraps modulo
// 2^64 near the top of the range.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment);
// The same rounding for sizes read from a compiled program: a zero alignment
// is an error with align_up's assertion text, and a result past the 64-bit
// range "attempt to add with overflow" (rather than a wrapped small size).
[[nodiscard]] Result<std::uint64_t> checked_align_up(std::uint64_t value, std::uint64_t alignment);

// Whether `divisor` divides `value` without remainder, and the truncated
// quotient (which callers use only when it does). Stops on a zero divisor.
std::pair<bool, std::uint64_t> divide_exact(std::uint64_t value, std::uint64_t divisor);
// The same division under the name the tensor-unit models use.
inline std::pair<bool, std::uint64_t> div_exact(std::uint64_t value, std::uint64_t divisor) {
  return divide_exact(value, divisor);
}

// The smallest power of two not below `size`; 0 and 1 give 1. Sizes above
// 2^63 have no such power and stop the operation.
std::uint64_t round_up_to_power_of_two(std::uint64_t size);

// Access units of `width` bytes to bytes.
std::uint64_t sram_units_to_bytes(std::uint32_t units, std::uint32_t width);

// Whether `value` needs more than the 30 bits of an SRAM word-index field,
// and its low 32 bits.
constexpr std::pair<bool, std::uint32_t> exceeds_30_bit_field(std::uint64_t value) {
  return {value >= (std::uint64_t{1} << 30), static_cast<std::uint32_t>(value)};
}

// Bytes to access units of `width` bytes: the count must be a multiple of the
// width (AlignmentError) and the units must fit 30 bits (TryFromError). Stops
// on a zero width.
[[nodiscard]] std::expected<std::uint32_t, ParamError> bytes_to_sram_units(std::uint64_t bytes,
                                                                           std::uint32_t width);

}  // namespace npu_utils

template <>
struct fmt::formatter<npu_utils::ParamError> : fmt::formatter<std::string> {
  auto format(const npu_utils::ParamError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
