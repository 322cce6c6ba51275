// The write side of the binary layout: appends fixed-width little-endian
// values, counts, strings, tags and enumeration indices to a byte buffer.
// Used by whatever produces programs (test fixtures, the stand-in compiler).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "npu-ir/src/codec/reader.h"

namespace npu_ir::codec {

class Writer {
 public:
  // A writer that keeps nothing and only counts the bytes it is given: a
  // first pass over a large value, so that the second writes into storage
  // of the final size (growing, it copied everything written so far at
  // each doubling).
  static Writer counting() {
    Writer w;
    w.counting_ = true;
    return w;
  }
  void reserve(std::size_t n) { out_.reserve(n); }
  std::size_t size() const { return counting_ ? counted_ : out_.size(); }

  template <FixedWidth T>
  void put_fixed(T value) {
    put_fixed_span(std::span<const T>(&value, 1));
  }
  // Values one after the other, no count: one copy on a little-endian host.
  template <FixedWidth T>
  void put_fixed_span(std::span<const T> values) {
    if (counting_) {
      counted_ += values.size() * sizeof(T);
      return;
    }
    const std::size_t at = out_.size();
    out_.resize(at + values.size() * sizeof(T));
    std::uint8_t* to = out_.data() + at;
    if constexpr (std::endian::native == std::endian::little) {
      if (!values.empty()) std::memcpy(to, values.data(), values.size() * sizeof(T));
    } else {
      using U = std::conditional_t<
          sizeof(T) == 1, std::uint8_t,
          std::conditional_t<sizeof(T) == 2, std::uint16_t,
                             std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
      for (const T& v : values) {
        const auto u = std::bit_cast<U>(v);
        for (std::size_t i = 0; i < sizeof(T); ++i) *to++ = static_cast<std::uint8_t>(u >> (8 * i));
      }
    }
  }
  void put_u8(std::uint8_t b) {
    if (counting_) {
      ++counted_;
      return;
    }
    out_.push_back(b);
  }
  void put_bool(bool b) { put_u8(b ? 1 : 0); }
  void put_option_tag(bool present) { put_bool(present); }
  void put_count(std::uint64_t n) { put_fixed(n); }
  void put_variant_index(std::uint32_t index) { put_fixed(index); }
  // Raw bytes, no count.
  void put_bytes(std::span<const std::uint8_t> bytes) {
    if (counting_) {
      counted_ += bytes.size();
      return;
    }
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void put_string(std::string_view s) {
    put_count(s.size());
    put_bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  }
  void put_byte_vector(std::span<const std::uint8_t> bytes) {
    put_count(bytes.size());
    put_bytes(bytes);
  }

  std::span<const std::uint8_t> bytes() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
  bool counting_ = false;
  std::size_t counted_ = 0;
};

}  // namespace npu_ir::codec
