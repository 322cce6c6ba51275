// The real file system behind the device layer's seam, with the simulated
// tree's stand-ins for device nodes.
#include "device-api/src/device_fs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace device_api {
namespace {

// Implements the `HostDeviceFs` calls directly on POSIX, turning each failure into an `OsError`
// taken from `errno` or an error code. Directory entries get their type from the directory record
// where it has one and from a mode lookup otherwise, and both routes end in the same `FileType`
// values. Handles and descriptors are held by small owners, so every early return releases them.
// The `simulated_` flag changes two answers: which types count as nodes, and how a held node is
// detected.
FileType type_from_mode(mode_t mode) {
  if (S_ISCHR(mode)) return FileType::CharDevice;
  if (S_ISBLK(mode)) return FileType::BlockDevice;
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Symlink;
  if (S_ISFIFO(mode)) return FileType::Fifo;
  if (S_ISSOCK(mode)) return FileType::Socket;
  return FileType::Unknown;
}

FileType type_from_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_CHR:
      return FileType::CharDevice;
    case DT_BLK:
      return FileType::BlockDevice;
    case DT_REG:
      return FileType::Regular;
    case DT_DIR:
      return FileType::Directory;
    case DT_LNK:
      return FileType::Symlink;
    case DT_FIFO:
      return FileType::Fifo;
    case DT_SOCK:
      return FileType::Socket;
    default:
      return FileType::Unknown;
  }
}

// `std::unique_ptr` skips its deleter for null, so a failed `opendir` never reaches `closedir`.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Sole owner of a descriptor; a negative value means the open failed and nothing is closed. Copies
// are deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

OsResult<std::vector<DirEntry>> HostDeviceFs::read_dir(const std::filesystem::path& dir) const {
  std::unique_ptr<DIR, DirCloser> handle(opendir(dir.c_str()));
  if (!handle) return std::unexpected(OsError::from_errno(errno));
  std::vector<DirEntry> entries;
  while (true) {
    // `readdir` returns null both at the end and on failure, and leaves `errno` alone at the end.
    // It must be cleared before each call, or an older value would look like a failure.
    errno = 0;
    const dirent* entry = readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(OsError::from_errno(errno));
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    DirEntry out{dir / std::string(name), type_from_dirent(entry->d_type)};
    // Some file systems do not fill in the type. `lstat` keeps a link a `Symlink`, matching what a
    // filled-in record would say.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(out.path.c_str(), &st) != 0) return std::unexpected(OsError::from_errno(errno));
      out.type = type_from_mode(st.st_mode);
    }
    entries.push_back(std::move(out));
  }
  return entries;
}

OsResult<std::string> HostDeviceFs::read_file(const std::filesystem::path& file) const {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(OsError::from_errno(errno));
  std::string content;
  char buffer[4096];
  while (true) {
    // Reading runs until 0 bytes come back, without asking for a size first, since sysfs sizes do
    // not tell the content's length. An interrupted read is repeated and loses nothing.
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError::from_errno(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

OsResult<std::filesystem::path> HostDeviceFs::canonical(const std::filesystem::path& path) const {
  std::error_code ec;
  // The overload with an error code reports a missing path through `ec` instead of throwing.
  std::filesystem::path out = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(OsError::from_error_code(ec));
  return out;
}

OsResult<void> HostDeviceFs::probe_open(const std::filesystem::path& node) const {
  Fd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(OsError::from_errno(errno));
  // `LOCK_NB` makes a held node answer at once instead of blocking. A lock won here ends when `fd`
  // closes on return, so the probe does not keep the node.
  if (simulated_) {
    // A stand-in node is held by whoever keeps an exclusive lock on it; the
    // driver's answer to a second open is EBUSY, so report that.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::unexpected(OsError::from_errno(EBUSY));
      return std::unexpected(OsError::from_errno(errno));
    }
  }
  return {};
}

bool HostDeviceFs::is_device_node(FileType type) const {
  return type == FileType::CharDevice || (simulated_ && type == FileType::Regular);
}

}  // namespace device_api
