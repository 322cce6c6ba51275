// Reading model files.
#include "oskavel-compiler/src/model/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "npu-utils/src/huge_pages.h"

namespace oskavel_compiler {

namespace {

std::unexpected<ModelFileError> os_failure(int code) {
  return std::unexpected(ModelFileError{code, std::strerror(code)});
}

std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::unexpected<ModelFileError> too_large(std::uint64_t size, std::uint64_t limit) {
  return std::unexpected(ModelFileError{
      EFBIG, fmt::format("the file has {} bytes, more than the {} bytes a model file may have",
                         size, limit)});
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<ModelFileBytes, ModelFileError> read_model_file(const std::filesystem::path& path,
                                                              std::uint64_t limit) {
  // Non-blocking: opening a FIFO must not wait for a writer.
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return os_failure(errno);
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) return os_failure(errno);
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        ModelFileError{EINVAL, fmt::format("not a regular file but {}", kind_of(st.st_mode))});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return too_large(size, limit);
  // One byte past the size: a file read whole then reads nothing more, with
  // no second buffer of twice its size.
  ModelFileBytes bytes;
  npu_utils::reserve_with_huge_pages(bytes, static_cast<std::size_t>(size) + 1);
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t done = 0;
  // A file that grows while it is read is read up to one byte past the cap.
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > limit) return too_large(bytes.size(), limit);
      bytes.resize(std::min<std::uint64_t>(limit + 1, std::max<std::size_t>(done * 2, 1 << 16)));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > limit) return too_large(done, limit);
  bytes.resize(done);
  return bytes;
}

}  // namespace oskavel_compiler
