// The 212-byte binary form, checked byte by byte.
#include "npu-config/src/config_binary.h"

#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/presets.h"

namespace npu_config {
namespace {

// Pins the binary layout by offset and then checks that decoding undoes encoding. The first case
// compares chosen fields of one preset with hand-written little-endian bytes, the second sends
// each preset and a record of unusual values through encode_config and decode_config, and the last
// feeds input that is too short.
TEST(ConfigBinary, TamrelBytes) {
  const Config c = *Config::from_name("tamrel");
  const auto bytes = encode_config(c);
  ASSERT_EQ(bytes.size(), 212u);
  auto at = [&](std::size_t off, std::size_t n) {
    return std::vector<std::uint8_t>(bytes.begin() + off, bytes.begin() + off + n);
  };
  using B = std::vector<std::uint8_t>;
  EXPECT_EQ(at(0, 4), (B{2, 0, 0, 0}));                             // num_pe
  EXPECT_EQ(at(4, 4), (B{32, 0, 0, 0}));                            // num_registers
  // Eight bytes, lowest first: offsets 8 to 11 hold the low half, 0, and offset 12 holds the 4 of
  // the high half.
  EXPECT_EQ(at(8, 8), (B{0, 0, 0, 0, 4, 0, 0, 0}));                 // size_dram = 4 << 32
  EXPECT_EQ(at(16, 4), (B{32, 0, 0, 0}));                           // size_dram_bulk
  EXPECT_EQ(at(24, 4), (B{0x00, 0x00, 0x10, 0x00}));                // 1048576
  EXPECT_EQ(at(72, 4), (B{64, 0, 0, 0}));                           // num_slices
  EXPECT_EQ(at(88, 4), (B{8, 0, 0, 0}));                            // sram_access_width
  // 0x03E8 is 1000, stored low byte first.
  EXPECT_EQ(at(132, 4), (B{0xE8, 0x03, 0, 0}));                     // profiling 1000 MHz
  EXPECT_EQ(at(148, 4), (B{0, 0, 0, 0}));                           // architecture_id
  EXPECT_EQ(at(164, 12), (B{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));  // version 1.0.0
  EXPECT_EQ(at(176, 4), (B{0xB8, 0, 0, 0}));                        // valid_length 184
  EXPECT_EQ(at(180, 24), B(24, 0));                                 // six zero fields
  EXPECT_EQ(at(204, 4), (B{32, 0, 0, 0}));                          // max_dram_access_width
  EXPECT_EQ(at(208, 4), (B{64, 0, 0, 0}));                          // num_slices_per_pe
}

TEST(ConfigBinary, RoundTripsEveryPresetAndIgnoresTrailingBytes) {
  for (std::string_view name : preset_names()) {
    const Config c = *Config::from_name(name);
    const auto bytes = encode_config(c);
    std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
    // One byte beyond the 212 must neither change the result nor fail the decode.
    longer.push_back(0xFF);
    auto back = decode_config(longer);
    ASSERT_TRUE(back.has_value()) << name;
    EXPECT_EQ(*back, c) << name;
  }
  Config odd = *Config::from_name("corvanta");
  // Each byte differs, so a swapped order would show: the lowest, 0x08, belongs at offset 8 and
  // the highest, 0x01, at offset 15.
  odd.size_dram = 0x0102030405060708ull;
  odd.version = {0xAABBCCDD, 7, 0xFFFFFFFF};
  const auto bytes = encode_config(odd);
  EXPECT_EQ(bytes[8], 0x08);
  EXPECT_EQ(bytes[15], 0x01);
  EXPECT_EQ(bytes[164], 0xDD);
  EXPECT_EQ(bytes[167], 0xAA);
  EXPECT_EQ(*decode_config(bytes), odd);
}

TEST(ConfigBinary, ShortInputFails) {
  const auto bytes = encode_config(*Config::from_name("tamrel"));
  // One byte short of the full 212; no partial record may come back.
  auto r = decode_config(std::span(bytes).first(211));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "io error: unexpected end of file");
  EXPECT_FALSE(decode_config({}).has_value());
}

}  // namespace
}  // namespace npu_config
