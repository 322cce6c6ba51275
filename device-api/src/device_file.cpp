// Node-name parsing, node classification and grouping of nodes by card.
#include "device-api/src/device_file.h"

#include <optional>

#include "device-api/src/text.h"

namespace device_api {
namespace {

DeviceError unrecognized(std::string_view name) {
  return DeviceError{
      DeviceError::IncompatibleDriver{fmt::format("{} file cannot be recognized", name)}};
}

// Takes the leading digits of `rest` as a number in 0..255.
std::optional<std::uint8_t> take_number(std::string_view& rest) {
  const std::size_t n = leading_digits(rest);
  if (n == 0) return std::nullopt;
  const auto value = parse_u8_decimal(rest.substr(0, n));
  rest.remove_prefix(n);
  return value;
}

std::string lossy_file_name(const std::filesystem::path& path) {
  return utf8_lossy(path.filename().native());
}

}  // namespace

DeviceResult<NodeName> parse_device_file_name(std::string_view name) {
  std::string_view rest = name;
  if (!rest.starts_with("npu")) return std::unexpected(unrecognized(name));
  rest.remove_prefix(3);
  const auto index = take_number(rest);
  if (!index) return std::unexpected(unrecognized(name));
  NodeName out{*index, {}};
  if (rest.empty()) return out;
  if (!rest.starts_with("pe")) return std::unexpected(unrecognized(name));
  rest.remove_prefix(2);
  const auto start = take_number(rest);
  if (!start) return std::unexpected(unrecognized(name));
  std::uint8_t end = *start;
  if (!rest.empty()) {
    if (!rest.starts_with("-")) return std::unexpected(unrecognized(name));
    rest.remove_prefix(1);
    const auto last = take_number(rest);
    if (!last || !rest.empty()) return std::unexpected(unrecognized(name));
    end = *last;
  }
  // A backwards range names no cores; taking it as the whole card would hand
  // out every core through a node the driver never meant for that.
  if (*start > end) return std::unexpected(unrecognized(name));
  for (unsigned core = *start; core <= end; ++core)
    out.cores.push_back(static_cast<std::uint8_t>(core));
  return out;
}

DeviceResult<DeviceFile> DeviceFile::parse(const std::filesystem::path& path) {
  const NodeName name = TRY(parse_device_file_name(lossy_file_name(path)));
  DeviceFile file;
  file.device_index = name.device_index;
  file.path = path;
  if (name.cores.empty()) {
    file.mode = DeviceMode::MultiCore;
    file.core_range = CoreRange::all();
  } else if (name.cores.size() == 1) {
    file.mode = DeviceMode::Single;
    file.core_range = CoreRange::single(name.cores.front());
  } else {
    file.mode = DeviceMode::Fusion;
    file.core_range = CoreRange::range(name.cores.front(), name.cores.back());
  }
  return file;
}

std::string DeviceFile::filename() const {
  return lossy_file_name(path);
}

unsigned DeviceFile::core_count() const {
  if (core_range.is_all()) return 0;
  return unsigned{core_range.end()} - unsigned{core_range.start()} + 1;
}

void debug_fmt(npu_utils::Formatter& f, const DeviceFile& file) {
  npu_utils::DebugStruct(f, "DeviceFile")
      .field("device_index", file.device_index)
      .field("core_range", file.core_range)
      .field("path", file.path.string())
      .field("mode", file.mode)
      .finish();
}

DeviceResult<DeviceNodeGroups> group_device_nodes(const DeviceFs& fs,
                                                  std::span<const DirEntry> entries) {
  DeviceNodeGroups groups;
  for (const DirEntry& entry : entries) {
    if (!fs.is_device_node(entry.type)) continue;
    const auto name = parse_device_file_name(lossy_file_name(entry.path));
    if (!name) continue;
    auto canonical = fs.canonical(entry.path);
    if (!canonical) return std::unexpected(DeviceError::from_os(std::move(canonical).error()));
    groups[name->device_index].push_back(std::move(*canonical));
  }
  return groups;
}

}  // namespace device_api

std::size_t std::hash<device_api::DeviceFile>::operator()(
    const device_api::DeviceFile& f) const noexcept {
  std::size_t h = f.device_index;
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(f.core_range.is_all() ? 0x100
                            : (std::size_t{f.core_range.start()} << 8) | f.core_range.end());
  mix(std::filesystem::hash_value(f.path));
  mix(static_cast<std::size_t>(f.mode));
  return h;
}
