// The profile's output file.
#include "oskavel-rt-python/src/profiler/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "oskavel-rt-python/src/gil.h"

namespace oskavel_rt_python {
namespace {

// The descriptions of the kernel's errno-base.h, by number.
constexpr std::array<const char*, 35> kBaseDescriptions = {
    nullptr,
    "Operation not permitted",
    "No such file or directory",
    "No such process",
    "Interrupted system call",
    "I/O error",
    "No such device or address",
    "Argument list too long",
    "Exec format error",
    "Bad file number",
    "No child processes",
    "Try again",
    "Out of memory",
    "Permission denied",
    "Bad address",
    "Block device required",
    "Device or resource busy",
    "File exists",
    "Cross-device link",
    "No such device",
    "Not a directory",
    "Is a directory",
    "Invalid argument",
    "File table overflow",
    "Too many open files",
    "Not a typewriter",
    "Text file busy",
    "File too large",
    "No space left on device",
    "Illegal seek",
    "Read-only file system",
    "Too many links",
    "Broken pipe",
    "Math argument out of domain of func",
    "Math result not representable",
};

}  // namespace

// The descriptor already held is closed before the new one is taken, and `other` is left at -1 so
// its destructor closes nothing. Without the self check, a self-move would close the descriptor
// and lose it.
OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The table is indexed by the code itself; its entry 0 is null, hence the `code > 0` test. So 28
// gives "ENOSPC: No space left on device", while 110 is past the table's 35 entries and takes
// strerror's words.
std::string os_error_text(int code) {
  const char* name = ::strerrorname_np(code);
  const char* description = code > 0 && static_cast<std::size_t>(code) < kBaseDescriptions.size()
                                ? kBaseDescriptions[static_cast<std::size_t>(code)]
                                : std::strerror(code);
  if (name == nullptr) return fmt::format("os error {}: {}", code, description);
  return fmt::format("{}: {}", name, description);
}

std::expected<OwnedFd, std::string> anonymous_temp_file() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return OwnedFd(fd);
  // File systems without unnamed files: a hidden name, removed at once.
  std::string path = folder + "/.tmpXXXXXX";
  // mkostemp writes the chosen name over the X's in `path`, so the unlink below removes the real
  // file.
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(
        fmt::format("failed to create a temporary file in {}: {}", folder, os_error_text(errno)));
  ::unlink(path.c_str());
  return OwnedFd(fd);
}

std::expected<OwnedFd, std::string> duplicate(int fd) {
  // The copy shares its file offset with `fd`, so writes through one move the position seen
  // through the other. It is closed on exec.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(os_error_text(errno));
  return OwnedFd(copy);
}

off_t next_write_offset(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // In append mode the offset says nothing about the next write: a 500-byte file just opened has
  // offset 0, but the write lands at 500.
  if (flags >= 0 && (flags & O_APPEND) != 0) {
    struct stat st{};
    if (::fstat(fd, &st) == 0) return st.st_size;
  }
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? 0 : at;
}

PyObject* read_from(int fd, off_t start, bool up_to_offset, std::string& os_error) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    os_error = os_error_text(errno);
    return nullptr;
  }
  // A pipe, a terminal or a device keeps nothing to read back (it read as
  // an empty file, or a seek failed).
  if (!S_ISREG(st.st_mode)) {
    os_error = "the profile's file is not a regular file, so its spans cannot be read back";
    return nullptr;
  }
  // The offset is asked of `fd` itself, since a second opening would start at 0. With `start` 100
  // and an end of 350, 250 bytes are read; text added later is left out.
  off_t size = up_to_offset ? ::lseek(fd, 0, SEEK_CUR) : st.st_size;
  if (size < 0) {
    os_error = os_error_text(errno);
    return nullptr;
  }
  // Text of the caller's before the profile's (a file truncated since: none).
  size = size > start ? size - start : 0;
  // The caller's file may be open for writing only (a trace file is).
  OwnedFd reopened;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY) {
    const std::string path = fmt::format("/proc/self/fd/{}", fd);
    // Opening through /proc reaches the same file even after its name is removed, and gives a
    // separate offset.
    reopened = OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (reopened.get() < 0) {
      os_error = os_error_text(errno);
      return nullptr;
    }
  }
  const int reader = reopened.get() >= 0 ? reopened.get() : fd;
  // The bytes start uninitialised, so they must be filled or cut to length before being returned.
  // No other code holds the object yet, so it can be filled without the lock.
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, size);
  if (bytes == nullptr) return nullptr;
  char* data = PyBytes_AS_STRING(bytes);
  std::size_t done = 0;
  // Kept in a local because taking the lock back may change errno.
  int error = 0;
  {
    GilRelease released;
    while (done < static_cast<std::size_t>(size)) {
      // Reading at an explicit position leaves the shared offset alone; moving it would misplace
      // the exporter's next write. A short read simply continues from `done`.
      const ssize_t n = ::pread(reader, data + done, static_cast<std::size_t>(size) - done,
                                start + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the end of the file came early: no error, and the object is shortened below.
      if (n <= 0) {
        error = n < 0 ? errno : 0;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (error != 0) {
    Py_DECREF(bytes);
    os_error = os_error_text(error);
    return nullptr;
  }
  // The file shrank meanwhile: what is there.
  if (done < static_cast<std::size_t>(size) && _PyBytes_Resize(&bytes, done) != 0) return nullptr;
  return bytes;
}

}  // namespace oskavel_rt_python
