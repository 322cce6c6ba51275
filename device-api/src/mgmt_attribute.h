// The driver's management attributes of a card: one small text file per
// attribute under <sysfs_root>/class/npu_mgmt/npu<N>_mgmt/. Cached attributes
// are read once when a card is listed; live ones at every request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "device-api/src/device_fs.h"
#include "device-api/src/error.h"

namespace device_api {

enum class CachedMgmtAttribute : std::uint8_t {
  Busname = 0,
  Dev = 1,
  DeviceSn = 2,
  DeviceType = 3,
  DeviceUuid = 4,
  PlatformType = 5,
  SocRev = 6,
  SocUid = 7,
};
inline constexpr std::uint8_t kCachedMgmtAttributeCount = 8;

enum class LiveMgmtAttribute : std::uint8_t {
  Alive = 0,
  AtrError = 1,
  FwVersion = 2,
  Heartbeat = 3,
  NeClkFreqInfo = 4,
  Version = 5,
};

// The two version attributes, read by the start-up report and the
// compatibility check.
enum class VersionAttribute : std::uint8_t { FwVersion, Version };

std::string_view file_name(CachedMgmtAttribute attribute);
std::string_view file_name(LiveMgmtAttribute attribute);
constexpr bool is_cached(CachedMgmtAttribute) {
  return true;
}
constexpr bool is_cached(LiveMgmtAttribute) {
  return false;
}
LiveMgmtAttribute live_attribute(VersionAttribute attribute);

// <sysfs_root>/class/npu_mgmt/npu<index>_mgmt/<name>
std::filesystem::path mgmt_attribute_path(const std::filesystem::path& sysfs_root,
                                          std::uint8_t device_index, std::string_view name);

// The attribute file's text without surrounding Unicode white space; a file
// that is not UTF-8 text is an error like any failed read.
[[nodiscard]] OsResult<std::string> read_mgmt_attribute(const DeviceFs& fs,
                                                        const std::filesystem::path& sysfs_root,
                                                        std::uint8_t device_index,
                                                        std::string_view name);

// Platform types of the cards this system drives: the maker's and the FPGA
// platform's, compared exactly.
inline constexpr std::string_view kMakerPlatformType = "OskavelAI";
inline constexpr std::string_view kFpgaPlatformType = "VITIS";
bool is_supported_platform(std::string_view platform_type);

}  // namespace device_api
