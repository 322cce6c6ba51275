// Building and removing simulated device trees.
#include "platform-sim/device-tree/src/device_tree.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "device-api/src/device_root.h"
#include "device-api/src/hwmon.h"
#include "device-api/src/mgmt_attribute.h"

namespace platform_sim {
namespace fs = std::filesystem;
using device_api::Arch;
using device_api::CoreRange;
using device_api::SensorKind;

namespace {

// Turns a description of simulated cards into files on disk and takes such a tree away again. The
// description is filled first, by the `of_arch` functions or by the caller, and
// `build_device_tree` then walks it card by card, writing nodes, attributes and sensors through
// `write_file`. A mark file in the root ties building and removal together: both ask for it before
// they touch "dev" or "sys". Failures come back as results, and the first one ends the work,
// leaving what was written so far in place.
npu_utils::Result<void> write_file(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return npu_utils::fail("cannot create {}: {}", path.parent_path().string(), ec.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Buffered data may reach the disk only at close, so the stream state is tested after it;
  // testing earlier could miss a full disk.
  out.close();
  if (!out) return npu_utils::fail("cannot write {}", path.string());
  return {};
}

// Whole card 1 gives "npu1", its core 0 gives "npu1pe0" and its cores 0 to 1 give "npu1pe0-1".
std::string node_name(std::uint8_t index, const CoreRange& range) {
  if (range.is_all()) return fmt::format("npu{}", index);
  if (range.start() == range.end()) return fmt::format("npu{}pe{}", index, range.start());
  return fmt::format("npu{}pe{}-{}", index, range.start(), range.end());
}

}  // namespace

std::vector<CoreRange> default_nodes(std::uint8_t cores) {
  std::vector<CoreRange> nodes{CoreRange::all()};
  // Widths double and each group starts at a multiple of its width. With 3 cores this gives the
  // whole card, 0, 1, 2 and 0-1; a pair at 2 would end past the last core. The counters are
  // `unsigned` because an 8-bit width would wrap to 0 after 128 and never end the loop for 255
  // cores.
  for (unsigned width = 1; width <= cores; width *= 2) {
    for (unsigned start = 0; start + width <= cores; start += width) {
      nodes.push_back(CoreRange::range(static_cast<std::uint8_t>(start),
                                       static_cast<std::uint8_t>(start + width - 1)));
    }
  }
  return nodes;
}

// Values are text in the units of Linux hwmon files: milliamperes, millivolts, microwatts and
// millidegrees Celsius, so "42000" reads as 42 degrees.
std::vector<SimSensor> default_sensors() {
  return {
      SimSensor{SensorKind::Current, 1, "VCCINT current", {{"input", "12000"}}},
      SimSensor{SensorKind::Voltage, 0, "VCCINT", {{"input", "850"}}},
      SimSensor{
          SensorKind::Power, 1, "Board power", {{"average", "35000000"}, {"input", "36000000"}}},
      SimSensor{SensorKind::Temperature,
                1,
                "Peak",
                {{"input", "42000"}, {"max", "95000"}, {"crit", "105000"}}},
  };
}

SimCard SimCard::of_arch(Arch arch, std::uint8_t index) {
  SimCard card;
  card.index = index;
  std::string device_type = "Tamrel";
  std::string soc_rev = "B0";
  std::string platform = std::string(device_api::kMakerPlatformType);
  // The values set above describe `Tamrel`, so a case changes only what differs. Core counts stay
  // at the member default of 2 except for `Corvanta`.
  switch (arch) {
    case Arch::TamrelA0:
      soc_rev = "A0";
      break;
    case Arch::Tamrel:
      break;
    case Arch::Corvanta:
      device_type = "Corvanta";
      soc_rev = "";
      card.cores = 8;
      break;
    case Arch::U250:
      device_type = "u250";
      soc_rev = "";
      platform = std::string(device_api::kFpgaPlatformType);
      break;
  }
  // Identifying values derive from the index so that cards differ: index 1 gives bus name
  // "0000:02:00.0", device number "240:1" and serial "SIM00001".
  card.attributes = {
      {"busname", fmt::format("0000:{:02x}:00.0", index + 1)},
      {"dev", fmt::format("240:{}", index)},
      {"device_sn", fmt::format("SIM{:05}", index)},
      {"device_type", device_type},
      {"device_uuid", fmt::format("00000000-0000-4000-8000-{:012x}", index)},
      {"platform_type", platform},
      {"soc_rev", soc_rev},
      {"soc_uid", fmt::format("{:016x}", 0x5100'0000u + index)},
      {"alive", "1"},
      {"atr_error", "0"},
      {"fw_version", "1.7.0, simulated"},
      {"heartbeat", "0"},
      {"ne_clk_freq_info", "1000MHz"},
      {"version", "1.9.0"},
  };
  card.sensors = default_sensors();
  card.hwmon_number = index;
  return card;
}

SimDeviceTree SimDeviceTree::of_arch(Arch arch, unsigned count) {
  SimDeviceTree tree;
  // Card indices are 8 bits wide, so a count above 256 is cut to 256 cards without an error.
  for (unsigned i = 0; i < count && i < 256; ++i)
    tree.cards.push_back(SimCard::of_arch(arch, static_cast<std::uint8_t>(i)));
  return tree;
}

fs::path node_path(const fs::path& root, std::uint8_t index, const CoreRange& range) {
  return root / "dev" / node_name(index, range);
}

npu_utils::Result<void> build_device_tree(const fs::path& root, const SimDeviceTree& tree) {
  std::error_code ec;
  // Read before the mark is written below, otherwise every root would pass as simulated.
  const bool marked = device_api::is_simulated_tree(root);
  if (!marked && (fs::exists(root / "dev", ec) || fs::exists(root / "sys", ec))) {
    return npu_utils::fail("{} holds dev or sys but is not a simulated device tree", root.string());
  }
  // The mark goes in before any node, so a build that fails halfway leaves a root that can still
  // be rebuilt or removed. Writing it also creates a missing root.
  TRY(write_file(root / std::string(device_api::kSimulatedTreeMarker),
                 "simulated NPU device tree\n"));
  // Made here as well so that a tree with no cards still has a "dev" folder.
  fs::create_directories(root / "dev", ec);
  if (ec) return npu_utils::fail("cannot create {}: {}", (root / "dev").string(), ec.message());

  for (const SimCard& card : tree.cards) {
    const std::vector<CoreRange> nodes =
        card.nodes.empty() ? default_nodes(card.cores) : card.nodes;
    for (const CoreRange& range : nodes) TRY(write_file(node_path(root, card.index, range), ""));
    for (const auto& [name, value] : card.attributes) {
      TRY(write_file(device_api::mgmt_attribute_path(root / "sys", card.index, name),
                     value + "\n"));
    }
    // An absent list skips the folder, while a present but empty list still yields a folder
    // holding just "name".
    if (!card.sensors) continue;
    const auto busname = card.attributes.find("busname");
    if (busname == card.attributes.end())
      return npu_utils::fail("simulated card {} has sensors but no busname", card.index);
    const fs::path hwmon = device_api::hwmon_class_dir(root / "sys", busname->second) /
                           fmt::format("hwmon{}", card.hwmon_number);
    fs::create_directories(hwmon, ec);
    if (ec) return npu_utils::fail("cannot create {}: {}", hwmon.string(), ec.message());
    TRY(write_file(hwmon / "name", "oskavel_npu\n"));
    for (const SimSensor& sensor : *card.sensors) {
      const std::string stem =
          fmt::format("{}{}", device_api::sensor_prefix(sensor.kind), sensor.index);
      if (!sensor.label.empty()) TRY(write_file(hwmon / (stem + "_label"), sensor.label + "\n"));
      for (const auto& [item, value] : sensor.items)
        TRY(write_file(hwmon / (stem + "_" + item), value + "\n"));
    }
  }
  return {};
}

npu_utils::Result<void> remove_device_tree(const fs::path& root) {
  if (!device_api::is_simulated_tree(root))
    return npu_utils::fail("{} is not a simulated device tree", root.string());
  std::error_code ec;
  // The mark is removed last, so after a failure here the root still counts as simulated and
  // removal can be repeated. A missing "dev" or "sys" is no error for `remove_all`, and the root
  // folder itself stays.
  for (const char* part : {"dev", "sys"}) {
    fs::remove_all(root / part, ec);
    if (ec) return npu_utils::fail("cannot remove {}: {}", (root / part).string(), ec.message());
  }
  fs::remove(root / std::string(device_api::kSimulatedTreeMarker), ec);
  if (ec) return npu_utils::fail("cannot remove the mark of {}: {}", root.string(), ec.message());
  return {};
}

}  // namespace platform_sim
