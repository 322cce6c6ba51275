// Parameter conversions that every command builder shares: byte addresses
// to 30-bit SRAM word indices over the process-wide access width, the
// parameter errors, and small numeric helpers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "npu-utils/src/align.h"
#include "npu-utils/src/printed.h"

namespace npu_isa {

using npu_utils::ParamError;

// The field-less error of the bit-field types.
struct ConvertError {
  friend bool operator==(ConvertError, ConvertError) = default;
};
inline void debug_fmt(npu_utils::Formatter& f, ConvertError) {
  f.write("ConvertError");
}

// Values of the process-wide chip configuration.
std::uint64_t global_sram_access_width();
std::uint64_t global_total_dram_bulk();

using npu_utils::exceeds_30_bit_field;

// An SRAM address in units of the access width, below 2^30.
using SramAddress = std::uint32_t;

// A byte address as an SRAM word index: AlignmentError (holding the width)
// when it is not a multiple of the access width, TryFromError when the index
// does not fit 30 bits.
[[nodiscard]] std::expected<SramAddress, ParamError> sram_word_address(std::uint64_t address);
// The byte address of an SRAM word index: the index times the access width.
std::uint64_t address_to_bytes(SramAddress word_index);

// min(max(n - w, 0), w) with w the process-wide access width.
std::uint64_t clamp_to_access_width(std::uint64_t n);

// The frexp decomposition: (exponent, mantissa) with the mantissa's
// magnitude in [0.5, 1) and the input's sign, or (0, 0) for 0.
std::pair<int, double> frexp_parts(double value);

// Conversions of the bit-field types, written as functions so that all
// field types share one calling form.
constexpr std::uint32_t into_field(std::uint32_t v) {
  return v;
}
constexpr std::uint64_t into_field(std::uint64_t v) {
  return v;
}
constexpr std::expected<std::uint32_t, ConvertError> try_into_field(std::uint32_t v) {
  return v;
}

}  // namespace npu_isa

template <>
struct fmt::formatter<npu_isa::ConvertError> : fmt::formatter<std::string_view> {
  auto format(npu_isa::ConvertError, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format("bitwise_type::ConvertError", ctx);
  }
};
