// Little builders of expected encodings for the pass record tests: fixed
// width values and the shape records the passes carry, spelled out byte by
// byte so that the expectations do not come from the codec under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace npu_ir::vector_ops::testing {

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

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// AxisTag::Label with a text: index 1, then the string.
inline Bytes label_tag(std::string_view text) {
  Bytes out = cat({u32(1), u64(text.size())});
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
// A buffer shape with one tail axis: empty partitioning and in-slice lists.
inline Bytes tail_only_shape(std::string_view label, std::uint64_t size, std::uint64_t alignment) {
  return cat({u64(0), u64(0), u64(1), label_tag(label), u64(size), u64(alignment)});
}

}  // namespace npu_ir::vector_ops::testing
