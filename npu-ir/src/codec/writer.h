// The write side of the binary layout: appends fixed-width little-endian
// values, counts, strings, tags and enumeration indices to a byte buffer.
// Used by whatever produces programs (test fixtures, the stand-in compiler).
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "npu-ir/src/codec/reader.h"

namespace npu_ir::codec {

class Writer {
 public:
  template <FixedWidth T>
  void put_fixed(T value) {
    if constexpr (std::integral<T>) {
      auto u = static_cast<std::make_unsigned_t<T>>(value);
      for (std::size_t i = 0; i < sizeof(T); ++i)
        out_.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    } else {
      using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
      put_fixed(std::bit_cast<Bits>(value));
    }
  }
  void put_u8(std::uint8_t b) { out_.push_back(b); }
  void put_bool(bool b) { out_.push_back(b ? 1 : 0); }
  void put_option_tag(bool present) { put_bool(present); }
  void put_count(std::uint64_t n) { put_fixed(n); }
  void put_variant_index(std::uint32_t index) { put_fixed(index); }
  // Raw bytes, no count.
  void put_bytes(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void put_string(std::string_view s) {
    put_count(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void put_byte_vector(std::span<const std::uint8_t> bytes) {
    put_count(bytes.size());
    put_bytes(bytes);
  }

  std::span<const std::uint8_t> bytes() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace npu_ir::codec
