// Node-name parsing, node classification and grouping of nodes by card.
#include "device-api/src/device_file.h"

#include <regex.h>

#include <array>
#include <optional>
#include <string>

#include "device-api/src/text.h"
#include "npu-utils/src/invariant.h"

namespace device_api {
namespace {

// Parses node names into a card index and a core list, and builds both classification and grouping
// on that one parser. `DeviceFile::parse` turns the core list into a mode and a range, while
// `group_device_nodes` uses only the card index and files each canonical path under it. Names
// taken from paths first pass through `lossy_file_name`, so bytes that are not UTF-8 cannot stop
// the parser from reporting them. A refused name is an error when parsed directly, but grouping
// just skips it.
DeviceError unrecognized(std::string_view name) {
  return DeviceError{
      DeviceError::IncompatibleDriver{fmt::format("{} file cannot be recognized", name)}};
}

// The node name pattern; groups 1 device_id, 3 start_core, 5 end_core.
// Compiled once, on first use; regexec leaves it unchanged, so every thread
// shares it.
const regex_t& device_file_pattern() {
  static const regex_t DEVICE_FILE_PATTERN = [] {
    regex_t r;
    // The anchors make the pattern cover the whole name, so "npu0pe1x" is refused. Without
    // `REG_EXTENDED` the bare parentheses and "+" would be literal characters.
    if (regcomp(&r, "^npu([0-9]+)(pe([0-9]+)(-([0-9]+))?)?$", REG_EXTENDED) != 0)
      npu_utils::invariant_failed("the device node name pattern does not compile");
    return r;
  }();
  return DEVICE_FILE_PATTERN;
}

// The text of a matched group as a number in 0..255.
std::optional<std::uint8_t> group_number(std::string_view name, const regmatch_t& group) {
  // The group must have taken part in the match: an offset of -1 would become a huge position and
  // `substr` would throw.
  return parse_u8_decimal(name.substr(static_cast<std::size_t>(group.rm_so),
                                      static_cast<std::size_t>(group.rm_eo - group.rm_so)));
}

std::string lossy_file_name(const std::filesystem::path& path) {
  return utf8_lossy(path.filename().native());
}

}  // namespace

DeviceResult<NodeName> parse_device_file_name(std::string_view name) {
  const std::string text(name);
  std::array<regmatch_t, 6> m{};
  // `regexec` stops at the first NUL, so without this test a name with extra bytes after a NUL
  // could match by its front part alone.
  if (text.find('\0') != std::string::npos ||
      regexec(&device_file_pattern(), text.c_str(), m.size(), m.data(), 0) != 0)
    return std::unexpected(unrecognized(name));
  const auto device_id = group_number(name, m[1]);
  if (!device_id) return std::unexpected(unrecognized(name));
  NodeName out{*device_id, {}};
  // A group that took no part has offset -1, so "npu0" returns here with no cores.
  if (m[3].rm_so < 0) return out;
  const auto start_core = group_number(name, m[3]);
  // With no end given, "npu0pe3" becomes the range 3 to 3.
  const auto end_core = m[5].rm_so >= 0 ? group_number(name, m[5]) : start_core;
  if (!start_core || !end_core) return std::unexpected(unrecognized(name));
  // A backwards range names no cores; taking it as the whole card would hand
  // out every core through a node the driver never meant for that.
  if (*start_core > *end_core) return std::unexpected(unrecognized(name));
  // The counter is wider than a byte because a `std::uint8_t` would wrap from 255 to 0 and never
  // pass an end of 255.
  for (unsigned core = *start_core; core <= *end_core; ++core)
    out.cores.push_back(static_cast<std::uint8_t>(core));
  return out;
}

DeviceResult<DeviceFile> DeviceFile::parse(const std::filesystem::path& path) {
  const NodeName name = TRY(parse_device_file_name(lossy_file_name(path)));
  DeviceFile file;
  file.device_index = name.device_index;
  file.path = path;
  // The number of cores decides, not the spelling: "npu0pe2-2" names one core and is `Single`. The
  // list is ascending, so its front and back are the range's ends.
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
  // Cores 0 to 3 give 3 - 0 + 1 = 4; the full range 0 to 255 gives 256, which a byte could not
  // hold.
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
    // The key comes from the listed name, even where a link resolves to a path with another final
    // name.
    groups[name->device_index].push_back(std::move(*canonical));
  }
  return groups;
}

}  // namespace device_api

std::size_t std::hash<device_api::DeviceFile>::operator()(
    const device_api::DeviceFile& f) const noexcept {
  std::size_t h = f.device_index;
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  // 0x100 stands apart from every forward range: 0 to 255 packs to 0x0ff and 1 to 1 to 0x101.
  mix(f.core_range.is_all() ? 0x100
                            : (std::size_t{f.core_range.start()} << 8) | f.core_range.end());
  mix(std::filesystem::hash_value(f.path));
  mix(static_cast<std::size_t>(f.mode));
  return h;
}
