// The table lookup kernel: every 8-bit code selects a table entry, copied bit
// for bit. The code is the byte read unsigned (-1 selects entry 255); the
// table must have one axis and an entry for every code that occurs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu {

// I is u8 or i8, T any host element type. A non-empty input fails with
// "index out of bounds: the len is {} but the index is {}" when the table
// lacks an entry for one of its codes (the first such code in row-major
// order), and with "a lookup table must have one axis, not {}" for a table of
// another rank; the table is checked before any entry is read. An empty
// input gives an empty result without looking at the table.
template <typename I, typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> map_through_table(
    const npu_utils::nd::View<I>& input, const npu_utils::nd::View<T>& table);

// A table of packed 4-bit entries: entry 2k is the low nibble of byte k,
// entry 2k + 1 its high nibble, each sign-extended to a byte (0x8F gives -1
// and -8). The checks and texts are map_through_table's, with the byte
// k / 2 checked against the table's length.
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<std::int8_t>> map_through_nibble_table(
    const npu_utils::nd::View<std::uint8_t>& input, const npu_utils::nd::View<std::uint8_t>& table);

// out[i] = table[in[i]] for a run of n bytes; in and out may be the same
// run. The kernel of byte-to-byte tables (requantisations of 8-bit codes):
// 32 bytes at a time through sixteen 16-entry shuffles where the processor
// has AVX2.
void map_bytes_through_table(const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                             const std::array<std::uint8_t, 256>& table);

// A byte table that is a requantisation between 8-bit types, computed instead
// of looked up: with d = code - zero_in, the entry is zero_out + sign(d) *
// round(|d| << shift, times multiplier / 2^15, halves up), saturating to the
// output type. Found only where this gives every one of the 256 entries.
struct ByteRequantization {
  bool signed_in = false;
  bool signed_out = false;
  std::int16_t zero_in = 0;
  std::int16_t zero_out = 0;
  std::int16_t multiplier = 0;
  int shift = 0;
};

// The requantisation of codes of zero point `zero_in` into codes of zero
// point `zero_out` at `ratio` (input scale over output scale) where it
// reproduces `table` entry for entry; none otherwise (the ratio is only a
// hint: the table decides).
[[nodiscard]] std::optional<ByteRequantization> byte_requantization(
    const std::array<std::uint8_t, 256>& table, bool signed_in, bool signed_out,
    std::int32_t zero_in, std::int32_t zero_out, double ratio);

// out[i] = the requantisation of in[i]: the bytes `table` would give, at
// about four times its speed where the processor has AVX2. in and out may be
// the same run.
void map_bytes_requantizing(const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                            const ByteRequantization& r);

}  // namespace npu_alu
