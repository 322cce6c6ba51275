// Byte builders for expected encodings: little-endian fixed-width values,
// counted strings and concatenation, spelled out independently of the codec's
// writer so that the expected bytes are an oracle of their own.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace npu_ir::codec::testing {

using Bytes = std::vector<std::uint8_t>;

// The low `width` bytes of `v`, least significant first.
inline Bytes le(std::uint64_t v, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
inline Bytes u8(std::uint64_t v) {
  return le(v, 1);
}
inline Bytes u32(std::uint64_t v) {
  return le(v, 4);
}
inline Bytes u64(std::uint64_t v) {
  return le(v, 8);
}
inline Bytes i64(std::int64_t v) {
  return le(static_cast<std::uint64_t>(v), 8);
}
inline Bytes f32(float v) {
  return le(std::bit_cast<std::uint32_t>(v), 4);
}
inline Bytes f64(double v) {
  return le(std::bit_cast<std::uint64_t>(v), 8);
}
// A string: its byte count as u64, then the bytes.
inline Bytes str(std::string_view s) {
  Bytes out = u64(s.size());
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// The parts one after the other: cat(a, b, c) or cat({a, b, c}).
template <typename... P>
Bytes cat(const P&... parts) {
  Bytes out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace npu_ir::codec::testing
