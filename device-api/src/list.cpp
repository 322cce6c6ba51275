// Listing cards, probing busy cores and resolving a selection.
#include "device-api/src/list.h"

#include <algorithm>
#include <cerrno>

#include "oskavel-telemetry/src/tracing.h"

namespace device_api {
namespace {

DeviceResult<DeviceNodeGroups> read_node_groups(const DeviceRoot& root) {
  auto entries = read_device_dir(root);
  if (!entries) return std::unexpected(DeviceError::from_os(std::move(entries).error()));
  return group_device_nodes(root.file_system(), *entries);
}

}  // namespace

OsResult<std::vector<DirEntry>> read_device_dir(const DeviceRoot& root) {
  return root.file_system().read_dir(root.devfs_root);
}

DeviceResult<Device> collect_devices(const DeviceRoot& root, std::uint8_t device_index,
                                     std::span<const std::filesystem::path> paths) {
  DeviceBase base = TRY(read_device_base(root, device_index));
  HwmonSensors hwmon{device_index, {}};
  auto sensors =
      fetch_hwmon_sensors(root.file_system(), root.sysfs_root, base.attributes.at("busname"));
  if (sensors) {
    hwmon.sensors = std::move(*sensors);
  } else {
    // Sensors only feed monitoring; a card without them still runs.
    const auto* io = sensors.error().get_if<HwmonError::IoError>();
    const bool missing = io != nullptr && io->cause.code == ENOENT;
    const DeviceError error{DeviceError::HwmonError{device_index, std::move(sensors).error()}};
    if (missing) {
      OSK_DEBUG(kListLogTarget, "sensors of npu{} are unavailable: {}", device_index, error);
    } else {
      OSK_WARN(kListLogTarget, "sensors of npu{} are unavailable: {}", device_index, error);
    }
  }
  return assemble_device(std::move(base), std::move(hwmon), paths);
}

DeviceResult<std::vector<Device>> enumerate_devices(const DeviceRoot& root) {
  const DeviceNodeGroups groups = TRY(read_node_groups(root));
  std::vector<Device> devices;
  for (const auto& [index, paths] : groups) {
    auto device = collect_devices(root, index, paths);
    if (!device) {
      OSK_WARN(kListLogTarget, "leaving npu{} out of the device list: {}", index, device.error());
      continue;
    }
    devices.push_back(std::move(*device));
  }
  std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
    return a.device_index < b.device_index;
  });
  return devices;
}

DeviceResult<std::vector<Device>> enumerate_devices() {
  return enumerate_devices(*device_root());
}

DeviceResult<Device> get_device(const DeviceRoot& root, std::uint8_t device_index) {
  const DeviceNodeGroups groups = TRY(read_node_groups(root));
  const auto it = groups.find(device_index);
  if (it == groups.end())
    return device_error(DeviceError::DeviceNotFound{fmt::format("npu{}", device_index)});
  return collect_devices(root, device_index, it->second);
}

DeviceResult<Device> get_device(std::uint8_t device_index) {
  return get_device(*device_root(), device_index);
}

DeviceResult<ProbedDevice> probe_busy_cores(const Device& device) {
  ProbedDevice probed{device, {}};
  for (std::uint8_t core : device.cores) probed.core_status.emplace(core, CoreStatus::available());
  for (const DeviceFile& node : device.dev_files) {
    if (node.mode != DeviceMode::Single) continue;
    auto opened = device.file_system().probe_open(node.path);
    if (opened) continue;
    if (opened.error().code != EBUSY)
      return std::unexpected(DeviceError::from_os(std::move(opened).error()));
    for (auto& [core, status] : probed.core_status)
      if (node.core_range.contains(core)) status = CoreStatus::occupied(node.filename());
  }
  return probed;
}

DeviceResult<std::vector<DeviceFile>> find_devices(const DeviceRoot& root,
                                                   const DeviceConfig& config) {
  const std::vector<Device> devices = TRY(enumerate_devices(root));
  std::vector<ProbedDevice> probed;
  probed.reserve(devices.size());
  for (const Device& device : devices) probed.push_back(TRY(probe_busy_cores(device)));
  return config.find(probed);
}

DeviceResult<std::vector<DeviceFile>> find_devices(const DeviceConfig& config) {
  return find_devices(*device_root(), config);
}

}  // namespace device_api
