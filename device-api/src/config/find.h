// Matching a device selection against the probed cards: which nodes each
// entry takes, or why it cannot (`DeviceNotFound`, `DeviceBusy`). Also the
// probed card record (`ProbedDevice`) with its per-core status.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device-api/src/config/selection.h"
#include "device-api/src/device.h"

namespace device_api {

struct CoreStatus {
  enum class State : std::uint8_t { Available = 0, Occupied = 1, Unavailable = 2 };
  State state = State::Available;
  // For `Occupied`: the printed name of the node through which the core is held.
  std::string holder;

  static CoreStatus available() { return {State::Available, {}}; }
  static CoreStatus occupied(std::string holder) { return {State::Occupied, std::move(holder)}; }
  static CoreStatus unavailable() { return {State::Unavailable, {}}; }
  friend bool operator==(const CoreStatus&, const CoreStatus&) = default;
};

struct ProbedDevice {
  Device device;
  // Every core of the card.
  std::map<std::uint8_t, CoreStatus> core_status;
};

// Whether `node` of `card` answers `spec`: a named entry wants that card and
// exactly that core range; an architecture entry wants a node of that mode
// with exactly `core_num` cores on a card of that architecture.
bool spec_matches(const DeviceSpec& spec, const Device& card, const DeviceFile& node);

// The cores of `card` that `node` covers.
std::vector<std::uint8_t> node_cores(const Device& card, const DeviceFile& node);

void debug_fmt(npu_utils::Formatter& f, const CoreStatus& status);

}  // namespace device_api
