// Test helpers of the codec: hex text <-> bytes ("01 0a ff", spaces ignored)
// and the check that every strict prefix of an encoding fails cleanly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-utils/tests/hex_bytes.h"

namespace npu_ir::codec::testing {

using npu_utils::testing::hex;

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What decoding `bytes` as a T reports: "decoded", or its error's message.
template <typename T>
std::string error_of(std::span<const std::uint8_t> bytes) {
  auto r = decode<T>(bytes);
  return r ? "decoded" : r.error().message();
}

// Every strict prefix of a valid encoding fails with an end-of-input error
// (a string cut inside its bytes reports "io error: ").
template <typename T>
void expect_prefixes_fail(const std::vector<std::uint8_t>& bytes) {
  ASSERT_TRUE(decode<T>(bytes).has_value());
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto r = decode<T>(std::span(bytes).first(n));
    ASSERT_FALSE(r.has_value()) << "prefix of " << n << " bytes decoded";
    const std::string text = r.error().message();
    EXPECT_TRUE(text == "io error: unexpected end of file" || text == "io error: ")
        << n << ": " << text;
  }
}

}  // namespace npu_ir::codec::testing
