// Device nodes: the node-name grammar ("npu0", "npu0pe1", "npu0pe0-1"), one
// classified node (`DeviceFile`) and the grouping of the device directory's
// nodes by card.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "device-api/src/core_range.h"
#include "device-api/src/device_fs.h"
#include "device-api/src/error.h"

namespace device_api {

struct NodeName {
  std::uint8_t device_index = 0;
  // Ascending; empty for the node of the whole card.
  std::vector<std::uint8_t> cores;
  friend bool operator==(const NodeName&, const NodeName&) = default;
};

// Parses a whole node name "npu" N ["pe" S ["-" E]], every number in 0..255.
// A name that does not match, or whose range runs backwards (S above E), is
// `IncompatibleDriver` with "<name> file cannot be recognized".
[[nodiscard]] DeviceResult<NodeName> parse_device_file_name(std::string_view name);

// One device node.
struct DeviceFile {
  std::uint8_t device_index = 0;
  CoreRange core_range = CoreRange::all();
  std::filesystem::path path;  // as given to `parse`
  DeviceMode mode = DeviceMode::MultiCore;

  // Classifies a node by its final name: no cores is `MultiCore`/`All`, one
  // core C is `Single`/`Range(C, C)`, more are `Fusion`/`Range(first, last)`.
  [[nodiscard]] static DeviceResult<DeviceFile> parse(const std::filesystem::path& path);

  // The final name of the path ("npu0pe1"), which is also the printed form.
  std::string filename() const;
  // Number of cores the node names; 0 for the whole card's node.
  unsigned core_count() const;

  friend bool operator==(const DeviceFile&, const DeviceFile&) = default;
};

void debug_fmt(npu_utils::Formatter& f, const DeviceFile& file);

// Card index to that card's canonical node paths, in directory order.
using DeviceNodeGroups = std::map<std::uint8_t, std::vector<std::filesystem::path>>;

// Groups the device nodes among `entries`: entries that are not device nodes
// for `fs`, or whose names do not parse, are skipped; a node whose path
// cannot be made canonical fails the whole grouping.
[[nodiscard]] DeviceResult<DeviceNodeGroups> group_device_nodes(const DeviceFs& fs,
                                                                std::span<const DirEntry> entries);

}  // namespace device_api

// Hashes the four fields, as equality compares them.
template <>
struct std::hash<device_api::DeviceFile> {
  std::size_t operator()(const device_api::DeviceFile& f) const noexcept;
};

template <>
struct fmt::formatter<device_api::DeviceFile> : fmt::formatter<std::string> {
  auto format(const device_api::DeviceFile& f, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(f.filename(), ctx);
  }
};
