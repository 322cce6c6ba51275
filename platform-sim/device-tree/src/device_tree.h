// A simulated device tree: device nodes (regular files standing in for
// character devices), the driver's management attributes and the cards'
// hardware-monitoring files, laid out under one root folder for the device
// layer to list (see `device_api::DeviceRoot`). The root is marked as
// simulated, so only there do regular files count as device nodes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device-api/src/arch.h"
#include "device-api/src/core_range.h"
#include "device-api/src/hwmon.h"
#include "npu-utils/src/error.h"

namespace platform_sim {

struct SimSensor {
  device_api::SensorKind kind = device_api::SensorKind::Temperature;
  std::uint8_t index = 1;
  // Written to "<prefix><index>_label" unless empty.
  std::string label;
  // Item to value, e.g. "input" -> "42000".
  std::map<std::string, std::string> items;
};

struct SimCard {
  std::uint8_t index = 0;
  std::uint8_t cores = 2;
  // Node core ranges; empty gives the whole card, every core, and every
  // aligned power-of-two group of cores.
  std::vector<device_api::CoreRange> nodes;
  // Management attribute file name to value; each written with a line feed.
  std::map<std::string, std::string> attributes;
  // Sensors, in hwmon folder "hwmon<hwmon_number>"; no folder at all when absent.
  std::optional<std::vector<SimSensor>> sensors;
  unsigned hwmon_number = 0;

  // A card of `arch` with the attributes a driver shows for it, default
  // sensors and its natural core count (2, or 8 for corvanta).
  static SimCard of_arch(device_api::Arch arch, std::uint8_t index);

  const std::string& busname() const { return attributes.at("busname"); }
};

struct SimDeviceTree {
  std::vector<SimCard> cards;

  // `count` cards of one architecture, numbered from 0.
  static SimDeviceTree of_arch(device_api::Arch arch, unsigned count);
};

// The node layout of a card of `cores` cores used when none is given.
std::vector<device_api::CoreRange> default_nodes(std::uint8_t cores);

// The sensors a simulated card shows: a temperature, a voltage, a current and
// a power sensor, each labelled.
std::vector<SimSensor> default_sensors();

// Lays out `tree` under `root` (created when missing) and marks the root as
// simulated. Refuses a root that already holds "dev" or "sys" without the
// mark, so a real system tree is never written to.
[[nodiscard]] npu_utils::Result<void> build_device_tree(const std::filesystem::path& root,
                                                        const SimDeviceTree& tree);

// Removes the simulated tree under `root` ("dev", "sys" and the mark); only a
// marked root is touched.
[[nodiscard]] npu_utils::Result<void> remove_device_tree(const std::filesystem::path& root);

// The node path of a card's node under a simulated root: <root>/dev/npu<N>[pe<S>[-<E>]].
std::filesystem::path node_path(const std::filesystem::path& root, std::uint8_t index,
                                const device_api::CoreRange& range);

}  // namespace platform_sim
