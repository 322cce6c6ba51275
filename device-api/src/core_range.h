// Which cores of a card a device node covers (`CoreRange`) and the node's
// mode (`DeviceMode`): one core, several fused cores, or the whole card.
#pragma once

#include <cstdint>
#include <string_view>

#include "npu-utils/src/printed.h"

namespace device_api {

enum class DeviceMode : std::uint8_t {
  Single = 0,     // a node of one core
  Fusion = 1,     // a node of several fused cores
  MultiCore = 2,  // the node of a whole card
};

std::string_view device_mode_name(DeviceMode mode);

// `All` (every core of the card) or `Range(start, end)`, both ends included.
class CoreRange {
 public:
  static constexpr CoreRange all() { return CoreRange(true, 0, 0); }
  static constexpr CoreRange range(std::uint8_t start, std::uint8_t end) {
    return CoreRange(false, start, end);
  }
  static constexpr CoreRange single(std::uint8_t core) { return range(core, core); }

  constexpr bool is_all() const { return all_; }
  // The ends of a `Range`; 0 for `All`.
  constexpr std::uint8_t start() const { return start_; }
  constexpr std::uint8_t end() const { return end_; }
  // Every core lies in `All`.
  constexpr bool contains(std::uint8_t core) const {
    return all_ || (start_ <= core && core <= end_);
  }

  friend constexpr bool operator==(const CoreRange&, const CoreRange&) = default;

 private:
  constexpr CoreRange(bool all, std::uint8_t start, std::uint8_t end)
      : all_(all), start_(start), end_(end) {}
  bool all_;
  std::uint8_t start_;
  std::uint8_t end_;
};

// The order of a card's nodes: the whole card first, then ranges by width
// (last core minus first), then by first core, then by last core.
bool node_order_less(const CoreRange& a, const CoreRange& b);

void debug_fmt(npu_utils::Formatter& f, DeviceMode mode);
void debug_fmt(npu_utils::Formatter& f, const CoreRange& range);

}  // namespace device_api
