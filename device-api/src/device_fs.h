// The file-system seam of the device layer: directory listing with each
// entry's own type, whole-file reads, canonical paths, the device-node test
// and the busy probe. `HostDeviceFs` is the real file system; tests wrap or
// replace it to fake character devices, refusals and busy nodes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device-api/src/error.h"

namespace device_api {

enum class FileType { CharDevice, BlockDevice, Regular, Directory, Symlink, Fifo, Socket, Unknown };

struct DirEntry {
  std::filesystem::path path;
  FileType type = FileType::Unknown;
  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

class DeviceFs {
 public:
  virtual ~DeviceFs() = default;

  // The entries of `dir` in the order the directory yields them, each with
  // its own type (symbolic links are not followed).
  [[nodiscard]] virtual OsResult<std::vector<DirEntry>> read_dir(
      const std::filesystem::path& dir) const = 0;
  // The whole content of a file, as bytes.
  [[nodiscard]] virtual OsResult<std::string> read_file(
      const std::filesystem::path& file) const = 0;
  // The absolute path with every symbolic link resolved.
  [[nodiscard]] virtual OsResult<std::filesystem::path> canonical(
      const std::filesystem::path& path) const = 0;
  // Opens a device node for reading and writing (no creation, no truncation)
  // and closes it at once. A node another process holds fails with EBUSY.
  [[nodiscard]] virtual OsResult<void> probe_open(const std::filesystem::path& node) const = 0;
  // Whether a directory entry of this type can be a device node.
  virtual bool is_device_node(FileType type) const = 0;
};

// The real file system. On a machine with the driver, device nodes are
// character devices and the driver refuses a second open of a core with
// EBUSY. In a simulated device tree (`simulated`), regular files stand in for
// the nodes, and a node counts as held while some open file description holds
// an exclusive `flock` on it (see `platform_sim::NodeHold`).
class HostDeviceFs final : public DeviceFs {
 public:
  explicit HostDeviceFs(bool simulated) : simulated_(simulated) {}

  OsResult<std::vector<DirEntry>> read_dir(const std::filesystem::path& dir) const override;
  OsResult<std::string> read_file(const std::filesystem::path& file) const override;
  OsResult<std::filesystem::path> canonical(const std::filesystem::path& path) const override;
  OsResult<void> probe_open(const std::filesystem::path& node) const override;
  bool is_device_node(FileType type) const override;

  bool simulated() const { return simulated_; }

 private:
  bool simulated_;
};

// Forwards every call to another seam; tests derive from it and replace the
// calls they fake.
class ForwardingDeviceFs : public DeviceFs {
 public:
  explicit ForwardingDeviceFs(std::shared_ptr<const DeviceFs> inner) : inner_(std::move(inner)) {}

  OsResult<std::vector<DirEntry>> read_dir(const std::filesystem::path& dir) const override {
    return inner_->read_dir(dir);
  }
  OsResult<std::string> read_file(const std::filesystem::path& file) const override {
    return inner_->read_file(file);
  }
  OsResult<std::filesystem::path> canonical(const std::filesystem::path& path) const override {
    return inner_->canonical(path);
  }
  OsResult<void> probe_open(const std::filesystem::path& node) const override {
    return inner_->probe_open(node);
  }
  bool is_device_node(FileType type) const override { return inner_->is_device_node(type); }

 protected:
  const DeviceFs& inner() const { return *inner_; }

 private:
  std::shared_ptr<const DeviceFs> inner_;
};

}  // namespace device_api
