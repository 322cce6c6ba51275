// Little-endian byte builders for hand-written operator encodings: each
// returns the bytes of one value, written out independently of the codec.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

namespace npu_ir::op_testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes le(std::uint64_t v, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
inline Bytes u8(std::uint8_t v) {
  return {v};
}
inline Bytes u32(std::uint32_t v) {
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
inline Bytes str(std::string_view s) {
  Bytes out = u64(s.size());
  out.insert(out.end(), s.begin(), s.end());
  return out;
}
// The kind number in front of an operator's fields.
inline Bytes kind(std::uint32_t k) {
  return u32(k);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace npu_ir::op_testing
