// A card's hardware-monitoring sensors (current, voltage, power,
// temperature): parsing sensor file names and discovering the sensors under
// the card's PCI device. Only label files are read; values are not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device-api/src/device_fs.h"
#include "device-api/src/error.h"

namespace device_api {

enum class SensorKind : std::uint8_t { Current = 0, Voltage = 1, Power = 2, Temperature = 3 };

// The file-name prefix of a kind: "curr", "in", "power" or "temp".
std::string_view sensor_prefix(SensorKind kind);

struct HwmonEntry {
  std::string item;  // after the first underscore: "input", "label", "crit_alarm"
  std::filesystem::path path;
  std::uint8_t index = 0;
  SensorKind kind = SensorKind::Temperature;
  friend bool operator==(const HwmonEntry&, const HwmonEntry&) = default;
};

struct Sensor {
  // The trimmed label, or the decimal index when there is no readable label.
  std::string name;
  // Item name to file, every item except "label".
  std::map<std::string, std::filesystem::path> files;
  friend bool operator==(const Sensor&, const Sensor&) = default;
};

using SensorMap = std::map<SensorKind, std::vector<Sensor>>;

struct HwmonSensors {
  std::uint8_t device_index = 0;
  // Each kind's sensors in ascending index order; kinds without sensors are absent.
  SensorMap sensors;
  friend bool operator==(const HwmonSensors&, const HwmonSensors&) = default;
};

template <typename T>
using HwmonResult = std::expected<T, HwmonError>;

// "temp1" to (Temperature, 1). No digit, or a bad number, is `InvalidFileName`
// with the whole text; a foreign prefix is `UnsupportedType` with the prefix.
[[nodiscard]] HwmonResult<std::pair<SensorKind, std::uint8_t>> parse_sensor_name(
    std::string_view text);

// Parses the final name of `path` ("temp1_input") into an entry.
[[nodiscard]] HwmonResult<HwmonEntry> parse_hwmon_file_name(const std::filesystem::path& path);

// The hwmon class folder of a card: <sysfs_root>/bus/pci/devices/<busname>/hwmon.
std::filesystem::path hwmon_class_dir(const std::filesystem::path& sysfs_root,
                                      std::string_view busname);

// Discovers the sensors of the card at `busname`: the lowest-numbered
// "hwmon<N>" folder of its hwmon class folder, then every sensor file there.
// Only listing a folder can fail (`IoError`); an empty class folder gives no
// sensors.
[[nodiscard]] HwmonResult<SensorMap> fetch_hwmon_sensors(const DeviceFs& fs,
                                                         const std::filesystem::path& sysfs_root,
                                                         std::string_view busname);

void debug_fmt(npu_utils::Formatter& f, SensorKind kind);
void debug_fmt(npu_utils::Formatter& f, const Sensor& sensor);
void debug_fmt(npu_utils::Formatter& f, const HwmonSensors& sensors);

}  // namespace device_api
