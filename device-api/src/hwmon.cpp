// Sensor file names and sensor discovery.
#include "device-api/src/hwmon.h"

#include <algorithm>
#include <array>
#include <optional>

#include "device-api/src/text.h"

namespace device_api {
namespace {

HwmonError io_error(OsError cause) {
  return HwmonError{HwmonError::IoError{std::move(cause)}};
}

// The number N of a folder named "hwmon<N>", if it is one.
std::optional<unsigned long> hwmon_number(std::string_view name) {
  if (!name.starts_with("hwmon")) return std::nullopt;
  name.remove_prefix(5);
  if (name.empty() || name.size() > 9 || leading_digits(name) != name.size()) return std::nullopt;
  unsigned long n = 0;
  for (char c : name) n = n * 10 + static_cast<unsigned long>(c - '0');
  return n;
}

// The hwmon folder to use: the lowest "hwmon<N>", else the first name in
// byte order; nothing when the class folder is empty.
const DirEntry* choose_hwmon_entry(const std::vector<DirEntry>& entries) {
  const DirEntry* best = nullptr;
  std::optional<unsigned long> best_number;
  for (const DirEntry& entry : entries) {
    const std::string name = entry.path.filename().native();
    const auto number = hwmon_number(name);
    if (best == nullptr) {
      best = &entry;
      best_number = number;
      continue;
    }
    if (number && (!best_number || *number < *best_number)) {
      best = &entry;
      best_number = number;
    } else if (!number && !best_number && name < best->path.filename().native()) {
      best = &entry;
    }
  }
  return best;
}

}  // namespace

std::string_view sensor_prefix(SensorKind kind) {
  switch (kind) {
    case SensorKind::Current:
      return "curr";
    case SensorKind::Voltage:
      return "in";
    case SensorKind::Power:
      return "power";
    case SensorKind::Temperature:
      return "temp";
  }
  return "temp";
}

HwmonResult<std::pair<SensorKind, std::uint8_t>> parse_sensor_name(std::string_view text) {
  const std::size_t digit = text.find_first_of("0123456789");
  if (digit == std::string_view::npos)
    return std::unexpected(HwmonError{HwmonError::InvalidFileName{std::string(text)}});
  const std::string_view prefix = text.substr(0, digit);
  static constexpr std::array kKinds{SensorKind::Current, SensorKind::Voltage, SensorKind::Power,
                                     SensorKind::Temperature};
  const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                 [&](SensorKind k) { return sensor_prefix(k) == prefix; });
  if (kind == kKinds.end())
    return std::unexpected(HwmonError{HwmonError::UnsupportedType{std::string(prefix)}});
  const auto index = parse_u8_decimal(text.substr(digit));
  if (!index) return std::unexpected(HwmonError{HwmonError::InvalidFileName{std::string(text)}});
  return std::pair{*kind, *index};
}

HwmonResult<HwmonEntry> parse_hwmon_file_name(const std::filesystem::path& path) {
  const std::string name = utf8_lossy(path.filename().native());
  const std::size_t underscore = name.find('_');
  if (underscore == std::string::npos)
    return std::unexpected(HwmonError{HwmonError::InvalidFileName{name}});
  const auto [kind, index] = TRY(parse_sensor_name(std::string_view(name).substr(0, underscore)));
  return HwmonEntry{name.substr(underscore + 1), path, index, kind};
}

std::filesystem::path hwmon_class_dir(const std::filesystem::path& sysfs_root,
                                      std::string_view busname) {
  const std::string bus(trim_unicode_whitespace(busname));
  return sysfs_root / "bus" / "pci" / "devices" / bus / "hwmon";
}

HwmonResult<SensorMap> fetch_hwmon_sensors(const DeviceFs& fs,
                                           const std::filesystem::path& sysfs_root,
                                           std::string_view busname) {
  auto class_entries = fs.read_dir(hwmon_class_dir(sysfs_root, busname));
  if (!class_entries) return std::unexpected(io_error(std::move(class_entries).error()));
  const DirEntry* chosen = choose_hwmon_entry(*class_entries);
  if (chosen == nullptr) return SensorMap{};

  auto files = fs.read_dir(chosen->path);
  if (!files) return std::unexpected(io_error(std::move(files).error()));

  std::vector<HwmonEntry> labels;
  std::vector<HwmonEntry> others;
  for (const DirEntry& file : *files) {
    auto entry = parse_hwmon_file_name(file.path);
    if (!entry) continue;  // name, uevent, fan1_input, links of the device
    (entry->item == "label" ? labels : others).push_back(std::move(*entry));
  }

  using Key = std::pair<std::uint8_t, SensorKind>;
  std::map<Key, std::string> label_text;
  for (const HwmonEntry& label : labels) {
    const auto content = fs.read_file(label.path);
    if (!content || !is_valid_utf8(*content)) continue;
    label_text[{label.index, label.kind}] = std::string(trim_unicode_whitespace(*content));
  }

  // Groups in order of first appearance, then stably by index.
  struct Group {
    Key key;
    std::map<std::string, std::filesystem::path> files;
  };
  std::vector<Group> groups;
  for (HwmonEntry& entry : others) {
    const Key key{entry.index, entry.kind};
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{key, {}});
    it->files.emplace(std::move(entry.item), std::move(entry.path));
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.key.first < b.key.first; });

  SensorMap sensors;
  for (Group& group : groups) {
    const auto label = label_text.find(group.key);
    std::string name =
        label != label_text.end() ? label->second : std::to_string(unsigned{group.key.first});
    sensors[group.key.second].push_back(Sensor{std::move(name), std::move(group.files)});
  }
  return sensors;
}

void debug_fmt(npu_utils::Formatter& f, SensorKind kind) {
  switch (kind) {
    case SensorKind::Current:
      f.write("Current");
      return;
    case SensorKind::Voltage:
      f.write("Voltage");
      return;
    case SensorKind::Power:
      f.write("Power");
      return;
    case SensorKind::Temperature:
      f.write("Temperature");
      return;
  }
}

void debug_fmt(npu_utils::Formatter& f, const Sensor& sensor) {
  std::map<std::string, std::string> files;
  for (const auto& [item, path] : sensor.files) files.emplace(item, path.string());
  npu_utils::DebugStruct(f, "Sensor").field("name", sensor.name).field("files", files).finish();
}

void debug_fmt(npu_utils::Formatter& f, const HwmonSensors& sensors) {
  npu_utils::DebugStruct(f, "HwmonSensors")
      .field("device_index", sensors.device_index)
      .field("sensors", sensors.sensors)
      .finish();
}

}  // namespace device_api
