// Where the device layer looks: the device directory and the
// system-information root below one root folder ("/" on a real machine), and
// the file-system seam used there. The process-wide root comes from
// `OSKAVEL_DEVICE_ROOT` (default "/"); tests pass a root or override it.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "device-api/src/device_fs.h"
#include "npu-utils/src/setting.h"

namespace device_api {

// Names a folder that holds a simulated device tree (dev/ and sys/ below it).
inline constexpr std::string_view kDeviceRootVariable = "OSKAVEL_DEVICE_ROOT";
// The file at the top of a simulated device tree that marks it as one; only
// below such a root do regular files count as device nodes.
inline constexpr std::string_view kSimulatedTreeMarker = ".oskavel-simulated-devices";

struct DeviceRoot {
  std::filesystem::path devfs_root;  // <root>/dev
  std::filesystem::path sysfs_root;  // <root>/sys
  std::shared_ptr<const DeviceFs> fs;

  // `fs`, or the host file system for a record built without one.
  const DeviceFs& file_system() const;

  // The roots below `root` on the real file system; simulated when `root`
  // holds the marker file.
  static DeviceRoot at(const std::filesystem::path& root);
  // The roots below `root`, seen through `fs`.
  static DeviceRoot at(const std::filesystem::path& root, std::shared_ptr<const DeviceFs> fs);
  // "/dev" and "/sys" of this machine.
  static DeviceRoot system();
};

// True when `root` is the top of a simulated device tree.
bool is_simulated_tree(const std::filesystem::path& root);

// The process-wide root, read from `OSKAVEL_DEVICE_ROOT` once (unset or empty
// means "/").
npu_utils::Setting<DeviceRoot>& device_root_setting();
std::shared_ptr<const DeviceRoot> device_root();

}  // namespace device_api
