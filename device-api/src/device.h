// One listed NPU card (`Device`): its architecture, cached management
// attributes, sensors, nodes and cores; how its attributes are read, and how
// it is put together from the pieces of a listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device-api/src/arch.h"
#include "device-api/src/device_file.h"
#include "device-api/src/device_root.h"
#include "device-api/src/error.h"
#include "device-api/src/hwmon.h"
#include "device-api/src/mgmt_attribute.h"

namespace device_api {

// The attributes part of a card, before its sensors and nodes are added.
struct DeviceBase {
  std::uint8_t device_index = 0;
  Arch arch = Arch::Tamrel;
  // Cached attribute file name to trimmed text.
  std::map<std::string, std::string> attributes;
  DeviceRoot root;
};

struct Device {
  std::uint8_t device_index = 0;
  Arch arch = Arch::Tamrel;
  std::map<std::string, std::string> attributes;
  std::filesystem::path devfs_root;
  std::filesystem::path sysfs_root;
  HwmonSensors hwmon;
  // Whole card first, then by range width, first core, last core.
  std::vector<DeviceFile> dev_files;
  // Ascending, each once.
  std::vector<std::uint8_t> cores;
  // The seam through which live attributes are read and nodes probed.
  std::shared_ptr<const DeviceFs> fs;

  // `fs`, or the host file system for a record built without one.
  const DeviceFs& file_system() const;

  // A cached attribute from the listing, or a live one read now.
  [[nodiscard]] DeviceResult<std::string> read_attribute(CachedMgmtAttribute attribute) const;
  [[nodiscard]] DeviceResult<std::string> read_attribute(LiveMgmtAttribute attribute) const;
  // "fw_version" or "version", read now.
  [[nodiscard]] DeviceResult<std::string> version_attribute(VersionAttribute attribute) const;
};

// The card's architecture from its "device_type" and "soc_rev" values joined,
// ignoring ASCII case; `UnknownArch` otherwise.
[[nodiscard]] DeviceResult<Arch> arch_from_attributes(std::string_view device_type,
                                                      std::string_view soc_rev);

// The vendor check on "platform_type" (a card that fails it, or whose value
// cannot be read, is `DeviceNotFound` "npu<N>"), then the eight cached
// attributes in order, then the architecture.
[[nodiscard]] DeviceResult<DeviceBase> read_device_base(const DeviceRoot& root,
                                                        std::uint8_t device_index);

// Classifies each node path, collects the cores, orders the nodes and builds
// the `Device`.
[[nodiscard]] DeviceResult<Device> assemble_device(DeviceBase base, HwmonSensors hwmon,
                                                   std::span<const std::filesystem::path> paths);

void debug_fmt(npu_utils::Formatter& f, const Device& device);

}  // namespace device_api
