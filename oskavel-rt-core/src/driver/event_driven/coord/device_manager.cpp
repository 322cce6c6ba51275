// Opening, handing out and taking back the coordinator's devices.
#include "oskavel-rt-core/src/driver/event_driven/coord/device_manager.h"

#include "oskavel-rt-core/src/npu/raw/raw_npu.h"

namespace oskavel_rt_core::driver {

// Resolves the configured device names, opens one API per resolved file and records each under its
// device id with a flag saying whether it is free. Acquiring clears that flag and releasing sets
// it again, while the entry itself stays, so a device in use can still be looked up, listed and
// checked for loss. Handles share ownership of the API with the entry.
std::expected<DeviceManager, RuntimeErrorKind> DeviceManager::create(
    std::shared_ptr<const RuntimeConfig> config, const npu::NpuApiOptions& options) {
  auto files = npu::resolve_device_names(config->devices);
  if (!files) return std::unexpected(RuntimeErrorKind::from(std::move(files.error())));
  std::vector<std::shared_ptr<npu::NpuApi>> apis;
  for (const auto& file : *files) {
    // An earlier API is dropped (its device closed) when a later one fails.
    apis.push_back(TRY(npu::make_npu_api(config, file, options)));
  }
  return from_apis(std::move(apis));
}

DeviceManager DeviceManager::from_apis(std::vector<std::shared_ptr<npu::NpuApi>> apis) {
  DeviceManager manager;
  for (auto& api : apis) {
    // The id is read first because the next line moves the pointer out. If two APIs report the
    // same id, the later one replaces the earlier.
    npu::DeviceId id = api->device_id();
    manager.entries_.insert_or_assign(id, Entry{std::move(api), true});
  }
  return manager;
}

// Takes every free device at once, and the result may be empty. With devices 0, 1 and 2 free and 1
// lost, it returns 0 and 2, and 1 keeps its flag.
std::vector<DeviceHandle> DeviceManager::acquire_free() {
  std::vector<DeviceHandle> taken;
  for (auto& [id, entry] : entries_) {
    // A lost device has been given up: a session on it could only fail.
    if (!entry.available || entry.api->lost()) continue;
    entry.available = false;
    taken.push_back(DeviceHandle{id, entry.api});
  }
  return taken;
}

// Devices in use are examined too, since the flag is not consulted.
std::optional<std::pair<npu::DeviceId, std::string>> DeviceManager::first_lost() const {
  for (const auto& [id, entry] : entries_)
    if (auto why = entry.api->lost()) return std::pair{id, std::move(*why)};
  return std::nullopt;
}

// Unknown or repeated ids have no effect. A lost device is marked free again, yet acquire_free
// still passes over it.
void DeviceManager::release(const std::vector<npu::DeviceId>& ids) {
  for (auto& [id, entry] : entries_)
    for (const auto& wanted : ids)
      if (wanted == id) entry.available = true;
}

// All or nothing: one unknown id fails the whole call. Handles follow the order of `ids`, whether
// or not the devices are free.
std::expected<std::vector<DeviceHandle>, DeviceAccessError> DeviceManager::get(
    const std::vector<npu::DeviceId>& ids) const {
  std::vector<DeviceHandle> handles;
  handles.reserve(ids.size());
  for (const auto& id : ids) {
    auto it = entries_.find(id);
    if (it == entries_.end())
      return std::unexpected(
          DeviceAccessError::text(DeviceAccessError::Kind::FatalError,
                                  fmt::format("{} doesn't exist in DeviceManager", id)));
    handles.push_back(DeviceHandle{id, it->second.api});
  }
  return handles;
}

// An unknown id counts as not free; loss is not considered here.
bool DeviceManager::is_free(const npu::DeviceId& id) const {
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.available;
}

std::vector<DeviceHandle> DeviceManager::all() const {
  std::vector<DeviceHandle> out;
  for (const auto& [id, entry] : entries_) out.push_back(DeviceHandle{id, entry.api});
  return out;
}

std::vector<DeviceHandle> DeviceManager::take_all() {
  // Copied before the clear, so the handles keep the APIs alive once the entries are gone.
  std::vector<DeviceHandle> out = all();
  entries_.clear();
  return out;
}

}  // namespace oskavel_rt_core::driver
