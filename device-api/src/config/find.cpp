// Matching a device selection against the probed cards.
#include "device-api/src/config/find.h"

#include <algorithm>

namespace device_api {
namespace {

// A node taken by an earlier entry (or earlier in this entry).
struct Taken {
  std::uint8_t device_index;
  std::vector<std::uint8_t> cores;
  std::string name;
};

// A node that matches the entry and clashes with no earlier one. `file` points into the probed
// cards given to `find`, so it holds only while that call runs.
struct Candidate {
  const DeviceFile* file;
  std::vector<std::uint8_t> cores;
  bool available;
};

// Core numbers count within one card, so equal numbers on different cards do not clash. The result
// points into `taken` and is invalid once that vector grows.
const Taken* overlapping(const std::vector<Taken>& taken, std::uint8_t device_index,
                         const std::vector<std::uint8_t>& cores) {
  for (const Taken& t : taken) {
    if (t.device_index != device_index) continue;
    for (std::uint8_t core : cores)
      if (std::find(t.cores.begin(), t.cores.end(), core) != t.cores.end()) return &t;
  }
  return nullptr;
}

}  // namespace

// A named entry ignores architecture and mode, and compares ranges as values: "npu:0" means `All`
// and does not match a node whose numeric range happens to span every core.
bool spec_matches(const DeviceSpec& spec, const Device& card, const DeviceFile& node) {
  if (const auto* named = std::get_if<DeviceSpec::Named>(&spec.kind))
    return node.device_index == named->device_index && node.core_range == named->core_range;
  const auto& by_arch = std::get<DeviceSpec::ByArch>(spec.kind);
  return card.arch == by_arch.arch && node.mode == by_arch.mode &&
         node.core_count() == by_arch.core_num;
}

// Turns a range, `All` included, into the core numbers the card really has, so nodes can be
// compared core by core. With cores 0 to 3, the range 2-3 gives {2, 3}.
std::vector<std::uint8_t> node_cores(const Device& card, const DeviceFile& node) {
  std::vector<std::uint8_t> cores;
  for (std::uint8_t core : card.cores)
    if (node.core_range.contains(core)) cores.push_back(core);
  return cores;
}

// Serves the entries in order and never revisits a choice, so an early entry can use up a node
// that a later one needs. Any failure drops the whole result; a partial selection is never
// returned.
DeviceResult<std::vector<DeviceFile>> DeviceConfig::find(
    std::span<const ProbedDevice> probed_devices) const {
  std::vector<DeviceFile> result;
  std::vector<Taken> taken;
  for (const DeviceSpec& spec : specs) {
    const auto* by_arch = std::get_if<DeviceSpec::ByArch>(&spec.kind);
    // Zero must be refused here: with a count of 0, `needed` would be 0 and the entry would
    // succeed without taking a node.
    if (by_arch != nullptr && (by_arch->count == 0 || by_arch->core_num == 0)) {
      return device_error(DeviceError::UnexpectedValue{fmt::format(
          "{} asks for no {}", spec.to_string(), by_arch->count == 0 ? "device" : "core")});
    }
    const std::size_t needed = by_arch != nullptr ? by_arch->count : 1;

    std::vector<Candidate> candidates;
    // Stays valid until it is read below, because `taken` grows only after the error returns that
    // use it.
    const Taken* conflict = nullptr;
    std::string conflict_node;
    for (const ProbedDevice& probed : probed_devices) {
      for (const DeviceFile& node : probed.device.dev_files) {
        if (!spec_matches(spec, probed.device, node)) continue;
        // A node already selected is passed over before the overlap test, so it is not recorded as
        // a conflict.
        if (std::find(result.begin(), result.end(), node) != result.end()) continue;
        std::vector<std::uint8_t> cores = node_cores(probed.device, node);
        // Two entries never share a core: the runtime would drive it twice.
        if (const Taken* other = overlapping(taken, node.device_index, cores)) {
          conflict = other;
          conflict_node = node.filename();
          continue;
        }
        // One held core makes the whole node busy: a node over cores 0-1 is busy when only core 1
        // is occupied.
        const bool busy = std::any_of(cores.begin(), cores.end(), [&](std::uint8_t core) {
          const auto it = probed.core_status.find(core);
          return it != probed.core_status.end() && it->second.state == CoreStatus::State::Occupied;
        });
        // Busy nodes are kept too, so the counts below can tell a node that does not exist from
        // one that is in use.
        candidates.push_back(Candidate{&node, std::move(cores), !busy});
      }
    }

    if (candidates.size() < needed) {
      if (conflict != nullptr && by_arch == nullptr) {
        return device_error(DeviceError::UnexpectedValue{
            fmt::format("{} shares cores with {}, selected by an earlier entry", spec.to_string(),
                        conflict->name)});
      }
      return device_error(DeviceError::DeviceNotFound{spec.to_string()});
    }
    // With a count of 2, three matches and one of them free, the first test passes (3 >= 2) and
    // this one reports `DeviceBusy` (1 < 2).
    const auto available = static_cast<std::size_t>(std::count_if(
        candidates.begin(), candidates.end(), [](const Candidate& c) { return c.available; }));
    if (available < needed) return device_error(DeviceError::DeviceBusy{spec.to_string()});

    // Take free nodes in listing order, never two that share a core.
    std::size_t picked = 0;
    for (const Candidate& candidate : candidates) {
      if (picked == needed) break;
      if (!candidate.available) continue;
      // The earlier overlap test saw only previous entries; this one also sees the nodes just
      // picked for the same entry.
      if (overlapping(taken, candidate.file->device_index, candidate.cores) != nullptr) continue;
      taken.push_back(
          Taken{candidate.file->device_index, candidate.cores, candidate.file->filename()});
      result.push_back(*candidate.file);
      ++picked;
    }
    // Enough nodes can be free and still overlap. If two are needed and the free ones cover 0-1
    // and 1-2 of one card, the second is skipped over core 1 and only one is picked.
    if (picked < needed) return device_error(DeviceError::DeviceBusy{spec.to_string()});
  }
  return result;
}

void debug_fmt(npu_utils::Formatter& f, const CoreStatus& status) {
  switch (status.state) {
    case CoreStatus::State::Available:
      f.write("Available");
      return;
    case CoreStatus::State::Occupied:
      npu_utils::DebugTuple(f, "Occupied").field(status.holder).finish();
      return;
    case CoreStatus::State::Unavailable:
      f.write("Unavailable");
      return;
  }
}

}  // namespace device_api
