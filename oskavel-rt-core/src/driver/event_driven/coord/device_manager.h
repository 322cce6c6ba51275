// `DeviceManager`: the coordinator's registry of opened devices. Each device
// has its NPU API and a free flag; a new session takes every free device that
// is not lost, a terminated (or refused) one gives its devices back. Only the
// coordinator's loop touches it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/npu/make_npu_api.h"
#include "oskavel-rt-core/src/npu/npu_api.h"
#include "oskavel-rt-core/src/runtime_config.h"

namespace oskavel_rt_core::driver {

struct DeviceHandle {
  npu::DeviceId id;
  std::shared_ptr<npu::NpuApi> api;
};

class DeviceManager {
 public:
  DeviceManager() = default;
  // Resolves the selected devices (one fixed device on a simulator or zvk
  // library) and opens each with its NPU API. A failure drops every API
  // opened before it.
  [[nodiscard]] static std::expected<DeviceManager, RuntimeErrorKind> create(
      std::shared_ptr<const RuntimeConfig> config, const npu::NpuApiOptions& options);
  // From already opened APIs (a later one with the same identity replaces
  // an earlier one).
  static DeviceManager from_apis(std::vector<std::shared_ptr<npu::NpuApi>> apis);

  // Takes every free device, in map order, but none that is lost for good;
  // none when all are held.
  std::vector<DeviceHandle> acquire_free();
  // The first lost device (map order) with the reason; none when every
  // device serves.
  std::optional<std::pair<npu::DeviceId, std::string>> first_lost() const;
  // Frees each listed device; identities not held here are ignored.
  void release(const std::vector<npu::DeviceId>& ids);
  // One handle per identity, in order; an unknown one is FatalError "{} doesn't
  // exist in DeviceManager". Leaves the free flags alone.
  [[nodiscard]] std::expected<std::vector<DeviceHandle>, DeviceAccessError> get(
      const std::vector<npu::DeviceId>& ids) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool is_free(const npu::DeviceId& id) const;
  // Every device with its identity, in map order.
  std::vector<DeviceHandle> all() const;
  // Empties the manager, handing over every device.
  std::vector<DeviceHandle> take_all();

 private:
  struct Entry {
    std::shared_ptr<npu::NpuApi> api;
    bool available = true;
  };
  std::unordered_map<npu::DeviceId, Entry> entries_;
};

}  // namespace oskavel_rt_core::driver
