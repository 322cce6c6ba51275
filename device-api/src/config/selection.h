// The device-selection text: "npu0pe0-1", "npu:1:2", "tamrel(2)*1", entries
// joined by commas. Parsing into `DeviceConfig` (a list of `DeviceSpec`), the
// printed forms, and the parse errors with their texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "device-api/src/arch.h"
#include "device-api/src/core_range.h"
#include "device-api/src/error.h"

namespace device_api {

struct DeviceFile;
struct ProbedDevice;

// One comma-separated entry of a selection.
struct DeviceSpec {
  // `count` free nodes of `core_num` cores on cards of `arch`.
  struct ByArch {
    Arch arch = Arch::Tamrel;
    std::uint8_t core_num = 1;
    DeviceMode mode = DeviceMode::Single;
    std::uint8_t count = 1;
    friend bool operator==(const ByArch&, const ByArch&) = default;
  };
  // The one node of card `device_index` with exactly `core_range`.
  struct Named {
    std::uint8_t device_index = 0;
    CoreRange core_range = CoreRange::all();
    friend bool operator==(const Named&, const Named&) = default;
  };

  std::variant<ByArch, Named> kind;

  // `mode` follows from `core_num`: `Single` for 1, `Fusion` otherwise.
  static DeviceSpec by_arch(Arch arch, std::uint8_t core_num, std::uint8_t count);
  static DeviceSpec named(std::uint8_t device_index, CoreRange core_range);

  // Parses one item (text without commas). Fails with `ParseError`.
  [[nodiscard]] static DeviceResult<DeviceSpec> parse(std::string_view item);

  // "npu:0", "npu:0:1", "npu:0:0-1", "tamrel(2)*1", "tamrel*1" (core_num 0).
  std::string to_string() const;

  friend bool operator==(const DeviceSpec&, const DeviceSpec&) = default;
};

// A parsed selection: its entries in the order of the text.
struct DeviceConfig {
  std::vector<DeviceSpec> specs;

  // Splits at every comma (empty items fail) and parses each item; the first
  // failing item's error is the result.
  [[nodiscard]] static DeviceResult<DeviceConfig> from_str(std::string_view text);

  // The nodes the entries select among the probed cards, entry by entry
  // (defined with the matching, in find.cpp).
  [[nodiscard]] DeviceResult<std::vector<DeviceFile>> find(
      std::span<const ProbedDevice> probed_devices) const;

  // The printed entries joined by commas.
  std::string to_string() const;

  friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

void debug_fmt(npu_utils::Formatter& f, const DeviceSpec& spec);
void debug_fmt(npu_utils::Formatter& f, const DeviceConfig& config);

}  // namespace device_api

template <>
struct fmt::formatter<device_api::DeviceSpec> : fmt::formatter<std::string> {
  auto format(const device_api::DeviceSpec& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(s.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<device_api::DeviceConfig> : fmt::formatter<std::string> {
  auto format(const device_api::DeviceConfig& c, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(c.to_string(), ctx);
  }
};
