// Byte builders for the wire tests: little-endian integers, counted strings
// and concatenation, written independently of the codec's writer so that
// the expected bytes are an oracle of their own.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace npu_ir::codec::wire_test {

using Bytes = std::vector<std::uint8_t>;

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
inline Bytes str(std::string_view s) {
  Bytes out = u64(s.size());
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// The parts one after the other.
template <typename... P>
Bytes cat(const P&... parts) {
  Bytes out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

// AxisTag forms.
inline Bytes tag_none() {
  return u32(0);
}
inline Bytes tag_label(std::string_view s) {
  return cat(u32(1), str(s));
}
inline Bytes tag_label_stride(std::string_view s, std::uint64_t stride) {
  return cat(u32(2), str(s), u64(stride));
}

}  // namespace npu_ir::codec::wire_test
