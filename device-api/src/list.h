// Listing the cards of the machine from the device directory and the
// management attributes, probing which cores other processes hold, and
// resolving a device selection to the nodes the runtime opens. Every call
// reads the file system afresh; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "device-api/src/config/find.h"
#include "device-api/src/config/selection.h"
#include "device-api/src/device.h"
#include "device-api/src/device_root.h"

namespace device_api {

inline constexpr std::string_view kListLogTarget = "oskavel_device::list";

// The entries of the device directory, in directory order, with their own types.
[[nodiscard]] OsResult<std::vector<DirEntry>> read_device_dir(const DeviceRoot& root);

// One card from its node paths: vendor check, attributes and architecture,
// sensors, nodes. Sensors that cannot be discovered leave the card without
// sensors (logged), never without the card.
[[nodiscard]] DeviceResult<Device> collect_devices(const DeviceRoot& root,
                                                   std::uint8_t device_index,
                                                   std::span<const std::filesystem::path> paths);

// Every card of the machine in ascending index. A card that cannot be
// collected is left out and its error logged.
[[nodiscard]] DeviceResult<std::vector<Device>> enumerate_devices(const DeviceRoot& root);
[[nodiscard]] DeviceResult<std::vector<Device>> enumerate_devices();

// One card by index; `DeviceNotFound` "npu<N>" when it has no nodes.
[[nodiscard]] DeviceResult<Device> get_device(const DeviceRoot& root, std::uint8_t device_index);
[[nodiscard]] DeviceResult<Device> get_device(std::uint8_t device_index);

// Opens each single-core node once: a node that answers EBUSY marks its
// cores `Occupied`; any other failure fails the probe.
[[nodiscard]] DeviceResult<ProbedDevice> probe_busy_cores(const Device& device);

// Listing, probing and matching for one selection.
[[nodiscard]] DeviceResult<std::vector<DeviceFile>> find_devices(const DeviceRoot& root,
                                                                 const DeviceConfig& config);
[[nodiscard]] DeviceResult<std::vector<DeviceFile>> find_devices(const DeviceConfig& config);

}  // namespace device_api
