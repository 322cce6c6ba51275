// The file a profile writes to: the caller's or an anonymous temporary one,
// held through a descriptor of the profile's own (so a caller's descriptor
// that is closed and its number reused is never read), duplicated for the
// exporter, and read back from its start without moving the shared offset.
#pragma once

#include <Python.h>
#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>

namespace oskavel_rt_python {

// An open descriptor, closed with its holder.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A system error as "EBADF: Bad file number": the symbolic name, then the
// description the kernel's errno header gives it (strerror's words beyond).
std::string os_error_text(int code);

// An unnamed read-write file in TMPDIR (else /tmp), removed from the folder
// at once; the error text says why there is none.
std::expected<OwnedFd, std::string> anonymous_temp_file();

// `dup` of `fd`; the error is `os_error_text`'s.
std::expected<OwnedFd, std::string> duplicate(int fd);

// Where the next write through `fd` lands: its offset, or the file's end when
// it appends; 0 where it has no offset (a pipe).
off_t next_write_offset(int fd);

// The file's bytes from `start`: all of them, or (`up_to_offset`) up to the
// descriptor's current offset, which the exporter's writes advance; a
// descriptor open for writing only is read through a second opening of its
// file. A new bytes object; or nullptr, with `os_error` set when the file
// could not be read, else with the Python error set. The lock must be held;
// it is released while reading.
PyObject* read_from(int fd, off_t start, bool up_to_offset, std::string& os_error);

}  // namespace oskavel_rt_python
