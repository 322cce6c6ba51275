// Management attribute names, paths and reads.
#include "device-api/src/mgmt_attribute.h"

#include <fmt/format.h>

#include "device-api/src/text.h"

namespace device_api {

std::string_view file_name(CachedMgmtAttribute attribute) {
  switch (attribute) {
    case CachedMgmtAttribute::Busname:
      return "busname";
    case CachedMgmtAttribute::Dev:
      return "dev";
    case CachedMgmtAttribute::DeviceSn:
      return "device_sn";
    case CachedMgmtAttribute::DeviceType:
      return "device_type";
    case CachedMgmtAttribute::DeviceUuid:
      return "device_uuid";
    case CachedMgmtAttribute::PlatformType:
      return "platform_type";
    case CachedMgmtAttribute::SocRev:
      return "soc_rev";
    case CachedMgmtAttribute::SocUid:
      return "soc_uid";
  }
  return "busname";
}

std::string_view file_name(LiveMgmtAttribute attribute) {
  switch (attribute) {
    case LiveMgmtAttribute::Alive:
      return "alive";
    case LiveMgmtAttribute::AtrError:
      return "atr_error";
    case LiveMgmtAttribute::FwVersion:
      return "fw_version";
    case LiveMgmtAttribute::Heartbeat:
      return "heartbeat";
    case LiveMgmtAttribute::NeClkFreqInfo:
      return "ne_clk_freq_info";
    case LiveMgmtAttribute::Version:
      return "version";
  }
  return "alive";
}

LiveMgmtAttribute live_attribute(VersionAttribute attribute) {
  return attribute == VersionAttribute::FwVersion ? LiveMgmtAttribute::FwVersion
                                                  : LiveMgmtAttribute::Version;
}

std::filesystem::path mgmt_attribute_path(const std::filesystem::path& sysfs_root,
                                          std::uint8_t device_index, std::string_view name) {
  // operator/ inserts a separator unless the root already ends in one.
  return sysfs_root / fmt::format("class/npu_mgmt/npu{}_mgmt/{}", device_index, name);
}

OsResult<std::string> read_mgmt_attribute(const DeviceFs& fs,
                                          const std::filesystem::path& sysfs_root,
                                          std::uint8_t device_index, std::string_view name) {
  const std::string content =
      TRY(fs.read_file(mgmt_attribute_path(sysfs_root, device_index, name)));
  if (!is_valid_utf8(content)) return std::unexpected(OsError::invalid_utf8());
  return std::string(trim_unicode_whitespace(content));
}

bool is_supported_platform(std::string_view platform_type) {
  return platform_type == kMakerPlatformType || platform_type == kFpgaPlatformType;
}

}  // namespace device_api
