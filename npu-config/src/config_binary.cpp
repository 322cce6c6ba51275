// Encoding and decoding of the 212-byte binary form of a configuration.
#include "npu-config/src/config_binary.h"

namespace npu_config {

namespace {

void put_le(std::uint8_t* out, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get_le(const std::uint8_t* in, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{in[i]} << (8 * i);
  return v;
}

}  // namespace

std::array<std::uint8_t, kConfigBinarySize> encode_config(const Config& c) {
  std::array<std::uint8_t, kConfigBinarySize> out{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < kConfigFieldCount; ++i) {
    switch (config_fields()[i].kind) {
      case FieldKind::U32:
        put_le(out.data() + pos, numeric_field(c, i), 4);
        pos += 4;
        break;
      case FieldKind::U64:
        put_le(out.data() + pos, numeric_field(c, i), 8);
        pos += 8;
        break;
      case FieldKind::Version:
        for (std::uint32_t part : c.version) {
          put_le(out.data() + pos, part, 4);
          pos += 4;
        }
        break;
    }
  }
  return out;
}

npu_utils::Result<Config> decode_config(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kConfigBinarySize) return npu_utils::fail("io error: unexpected end of file");
  Config c;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < kConfigFieldCount; ++i) {
    switch (config_fields()[i].kind) {
      case FieldKind::U32:
        set_numeric_field(c, i, get_le(bytes.data() + pos, 4));
        pos += 4;
        break;
      case FieldKind::U64:
        set_numeric_field(c, i, get_le(bytes.data() + pos, 8));
        pos += 8;
        break;
      case FieldKind::Version:
        for (std::uint32_t& part : c.version) {
          part = static_cast<std::uint32_t>(get_le(bytes.data() + pos, 4));
          pos += 4;
        }
        break;
    }
  }
  return c;
}

}  // namespace npu_config
