// The 212-byte binary form of a chip configuration as it sits inside a
// compiled program: the 50 fields in declaration order, little-endian, with
// no prefix, gaps or names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "npu-config/src/config.h"
#include "npu-utils/src/error.h"

namespace npu_config {

inline constexpr std::size_t kConfigBinarySize = 212;

std::array<std::uint8_t, kConfigBinarySize> encode_config(const Config& c);

// Reads a record from the first 212 bytes of `bytes`; further bytes are left
// for the caller. Fewer bytes fail with "io error: unexpected end of file".
[[nodiscard]] npu_utils::Result<Config> decode_config(std::span<const std::uint8_t> bytes);

}  // namespace npu_config
