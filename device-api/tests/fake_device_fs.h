// A device-layer file-system seam for tests: files and directories held in
// memory, with chosen nodes answering busy or refusing access.
#pragma once

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device-api/src/device_fs.h"

namespace device_api::testing {

// Keeps a small file tree in maps and serves it through the DeviceFs interface, so device code can
// be tested without touching the disk. Tests fill it through add, busy and refuse, which return
// the object for chaining; the const overrides then only read that state. An error registered for
// a path is looked up before the path itself in listing, reading and probing, but canonical does
// not consult it.
class MemoryDeviceFs final : public DeviceFs {
 public:
  // Adds a file (and its parent folders) with its content and type.
  MemoryDeviceFs& add(const std::filesystem::path& path, std::string content = {},
                      FileType type = FileType::Regular) {
    // Adding the same path again replaces its content and type.
    files_[path] = File{std::move(content), type};
    // For /dev/npu0 this records /dev and stops at the root, which is not recorded itself. A
    // relative path ends the loop when its parent becomes empty.
    for (auto p = path.parent_path(); p != p.root_path() && !p.empty(); p = p.parent_path())
      dirs_.insert(p);
    return *this;
  }
  // Each path holds one error, so a later call to refuse replaces busy and the other way round.
  MemoryDeviceFs& busy(const std::filesystem::path& path) {
    errors_[path] = EBUSY;
    return *this;
  }
  MemoryDeviceFs& refuse(const std::filesystem::path& path) {
    errors_[path] = EACCES;
    return *this;
  }

  OsResult<std::vector<DirEntry>> read_dir(const std::filesystem::path& dir) const override {
    if (auto e = errors_.find(dir); e != errors_.end())
      return std::unexpected(OsError::from_errno(e->second));
    if (!dirs_.contains(dir)) return std::unexpected(OsError::from_errno(ENOENT));
    std::vector<DirEntry> out;
    // Only direct children are listed: folders first, then files, each group in path order.
    for (const auto& d : dirs_)
      if (d.parent_path() == dir) out.push_back(DirEntry{d, FileType::Directory});
    for (const auto& [path, file] : files_)
      if (path.parent_path() == dir) out.push_back(DirEntry{path, file.type});
    return out;
  }
  OsResult<std::string> read_file(const std::filesystem::path& file) const override {
    if (auto e = errors_.find(file); e != errors_.end())
      return std::unexpected(OsError::from_errno(e->second));
    const auto it = files_.find(file);
    if (it == files_.end()) return std::unexpected(OsError::from_errno(ENOENT));
    return it->second.content;
  }
  OsResult<std::filesystem::path> canonical(const std::filesystem::path& path) const override {
    // There are no links here, so a known file is its own canonical path. Folders are not looked
    // up and give ENOENT.
    if (!files_.contains(path)) return std::unexpected(OsError::from_errno(ENOENT));
    return path;
  }
  OsResult<void> probe_open(const std::filesystem::path& node) const override {
    if (auto e = errors_.find(node); e != errors_.end())
      return std::unexpected(OsError::from_errno(e->second));
    if (!files_.contains(node)) return std::unexpected(OsError::from_errno(ENOENT));
    return {};
  }
  // The default type of add is Regular, so a test that wants a node must pass CharDevice.
  bool is_device_node(FileType type) const override { return type == FileType::CharDevice; }

 private:
  struct File {
    std::string content;
    FileType type = FileType::Regular;
  };
  std::map<std::filesystem::path, File> files_;
  std::set<std::filesystem::path> dirs_;
  std::map<std::filesystem::path, int> errors_;
};

}  // namespace device_api::testing
