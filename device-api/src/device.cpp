// Reading a card's attributes and assembling a listed card.
#include "device-api/src/device.h"
#include "npu-utils/src/never_destroyed.h"

#include <algorithm>
#include <cerrno>
#include <set>

namespace device_api {

// Builds a `Device` in two stages and serves attribute reads on the result. `read_device_base`
// checks the platform, caches attribute texts and derives the architecture from them;
// `assemble_device` then adds the sensors, the classified nodes and the core list, and carries the
// roots and the file-system seam over from the base. Afterwards a cached attribute is answered
// from the map without touching the file system, while a live one goes through `file_system()` on
// each call. Failures come back as `DeviceResult` errors, with operating-system ones mapped by
// `DeviceError::from_os`.
const DeviceFs& Device::file_system() const {
  // Never destroyed: threads may still read it while the process exits.
  static const npu_utils::NeverDestroyed<HostDeviceFs> host(false);
  return fs ? *fs : host.get();
}

namespace {

// The one accessor of both attribute families: a cached attribute from the
// map filled when the card was listed, a live one read now.
template <class Attribute>
DeviceResult<std::string> read_either_attribute(const Device& device, Attribute attribute) {
  const std::string_view name = file_name(attribute);
  // The test looks at the type alone, through a value-initialized attribute, so each instantiation
  // compiles just one of the two branches.
  if constexpr (is_cached(Attribute{})) {
    const auto it = device.attributes.find(std::string(name));
    // A record that did not go through `read_device_base` may lack the name; the miss is reported
    // as a missing file would be.
    if (it == device.attributes.end())
      return std::unexpected(DeviceError::from_os(OsError::from_errno(ENOENT)));
    return it->second;
  } else {
    auto value =
        read_mgmt_attribute(device.file_system(), device.sysfs_root, device.device_index, name);
    if (!value) return std::unexpected(DeviceError::from_os(std::move(value).error()));
    return std::move(*value);
  }
}

}  // namespace

DeviceResult<std::string> Device::read_attribute(CachedMgmtAttribute attribute) const {
  return read_either_attribute(*this, attribute);
}

DeviceResult<std::string> Device::read_attribute(LiveMgmtAttribute attribute) const {
  return read_either_attribute(*this, attribute);
}

DeviceResult<std::string> Device::version_attribute(VersionAttribute attribute) const {
  return read_attribute(live_attribute(attribute));
}

DeviceResult<Arch> arch_from_attributes(std::string_view device_type, std::string_view soc_rev) {
  const std::string joined = std::string(device_type) + std::string(soc_rev);
  if (const auto arch = arch_from_str(joined)) return *arch;
  return device_error(DeviceError::UnknownArch{std::string(device_type), std::string(soc_rev)});
}

DeviceResult<DeviceBase> read_device_base(const DeviceRoot& root, std::uint8_t device_index) {
  const auto platform = read_mgmt_attribute(root.file_system(), root.sysfs_root, device_index,
                                            file_name(CachedMgmtAttribute::PlatformType));
  // An unreadable platform and an unsupported one give the same error, so the read's own cause is
  // dropped here, unlike in the loop below.
  if (!platform || !is_supported_platform(*platform))
    return device_error(DeviceError::DeviceNotFound{fmt::format("npu{}", device_index)});

  DeviceBase base;
  base.device_index = device_index;
  base.root = root;
  // The cast needs the enum's values to run from 0 without gaps. One failed read gives up the
  // whole card.
  for (std::uint8_t i = 0; i < kCachedMgmtAttributeCount; ++i) {
    const std::string_view name = file_name(static_cast<CachedMgmtAttribute>(i));
    auto value = read_mgmt_attribute(root.file_system(), root.sysfs_root, device_index, name);
    if (!value) return std::unexpected(DeviceError::from_os(std::move(value).error()));
    base.attributes.emplace(std::string(name), std::move(*value));
  }
  // `at` throws on a missing key, so both names must stay among the cached attributes' file names.
  base.arch =
      TRY(arch_from_attributes(base.attributes.at("device_type"), base.attributes.at("soc_rev")));
  return base;
}

DeviceResult<Device> assemble_device(DeviceBase base, HwmonSensors hwmon,
                                     std::span<const std::filesystem::path> paths) {
  // The set removes duplicates and sorts: nodes for cores 0-1, 1 and 0 together leave {0, 1}. A
  // whole-card node adds nothing, as its core list is empty.
  std::set<std::uint8_t> cores;
  std::vector<DeviceFile> files;
  for (const std::filesystem::path& path : paths) {
    DeviceFile file = TRY(DeviceFile::parse(path));
    // The canonical path may end in another name than the listed one.
    const NodeName name = TRY(parse_device_file_name(file.filename()));
    cores.insert(name.cores.begin(), name.cores.end());
    files.push_back(std::move(file));
  }
  // Being stable, the sort keeps nodes with equal ranges in the order of `paths`.
  std::stable_sort(files.begin(), files.end(), [](const DeviceFile& a, const DeviceFile& b) {
    return node_order_less(a.core_range, b.core_range);
  });
  Device device;
  device.device_index = base.device_index;
  device.arch = base.arch;
  device.attributes = std::move(base.attributes);
  device.devfs_root = base.root.devfs_root;
  device.sysfs_root = base.root.sysfs_root;
  // Sharing the seam makes later live reads go through the same file system as the listing.
  device.fs = base.root.fs;
  device.hwmon = std::move(hwmon);
  device.dev_files = std::move(files);
  device.cores.assign(cores.begin(), cores.end());
  return device;
}

void debug_fmt(npu_utils::Formatter& f, const Device& device) {
  npu_utils::DebugStruct(f, "Device")
      .field("device_index", device.device_index)
      .field("arch", device.arch)
      .field("attributes", device.attributes)
      .field("devfs_root", device.devfs_root.string())
      .field("sysfs_root", device.sysfs_root.string())
      .field("hwmon", device.hwmon)
      .field("dev_files", device.dev_files)
      .field("cores", device.cores)
      .finish();
}

}  // namespace device_api
