// The device and system-information roots, and the process-wide choice.
#include "device-api/src/device_root.h"
#include "npu-utils/src/never_destroyed.h"

#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace device_api {

bool is_simulated_tree(const std::filesystem::path& root) {
  const std::filesystem::path marker = root / std::string(kSimulatedTreeMarker);
  struct stat st {};
  return ::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const DeviceFs& DeviceRoot::file_system() const {
  // Never destroyed: threads may still read it while the process exits.
  static const npu_utils::NeverDestroyed<HostDeviceFs> host(false);
  return fs ? *fs : host.get();
}

DeviceRoot DeviceRoot::at(const std::filesystem::path& root) {
  return at(root, std::make_shared<HostDeviceFs>(is_simulated_tree(root)));
}

DeviceRoot DeviceRoot::at(const std::filesystem::path& root, std::shared_ptr<const DeviceFs> fs) {
  return DeviceRoot{root / "dev", root / "sys", std::move(fs)};
}

DeviceRoot DeviceRoot::system() {
  return at("/");
}

npu_utils::Setting<DeviceRoot>& device_root_setting() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<npu_utils::Setting<DeviceRoot>> setting([] {
    const std::string name(kDeviceRootVariable);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') return DeviceRoot::system();
    return DeviceRoot::at(value);
  });
  return setting.get();
}

std::shared_ptr<const DeviceRoot> device_root() {
  return device_root_setting().get();
}

}  // namespace device_api
