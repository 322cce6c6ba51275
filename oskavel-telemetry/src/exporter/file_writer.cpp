// The buffered file sink.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "oskavel-telemetry/src/exporter/exporter.h"

namespace oskavel_telemetry {
namespace {

std::string os_error(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

}  // namespace

npu_utils::Result<std::unique_ptr<FileWriter>> FileWriter::create(const std::string& path,
                                                                  std::size_t buffer_size) {
  // The mode is cut down by the process's umask; `O_CLOEXEC` keeps the descriptor out of programs
  // the process execs.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return npu_utils::fail("{}: {}", path, os_error(errno));
  return std::unique_ptr<FileWriter>(new FileWriter(fd, path, buffer_size));
}

// Neither truncates nor seeks: text lands wherever the descriptor's offset stands.
std::unique_ptr<FileWriter> FileWriter::adopt(int fd, std::string name, std::size_t buffer_size) {
  return std::unique_ptr<FileWriter>(new FileWriter(fd, std::move(name), buffer_size));
}

FileWriter::~FileWriter() {
  (void)flush();
  ::close(fd_);
}

npu_utils::Result<void> FileWriter::write_through(std::string_view text) {
  // `::write` may take only part of the text, so the loop goes on with the rest: of 10 bytes with
  // 4 taken, the last 6 are tried next.
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      // Interrupted before a byte was taken: the same text is tried again.
      if (errno == EINTR) continue;
      return npu_utils::fail("failed to write {}: {}", path_, os_error(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

npu_utils::Result<void> FileWriter::write(std::string_view text) {
  // With a capacity of 8 and 6 bytes held, 2 more still fit; 3 more flush the 6 and are then held,
  // while 8 or more go straight to the file.
  if (buffer_.size() + text.size() > capacity_) {
    // The held text goes out first, which keeps the file in write order; if that fails, `text` is
    // neither written nor held.
    TRY(flush());
    if (text.size() >= capacity_) return write_through(text);
  }
  buffer_.append(text);
  return {};
}

npu_utils::Result<void> FileWriter::flush() {
  if (buffer_.empty()) return {};
  // The buffer keeps its room: an exporter flushes once a batch, and a
  // buffer given up there grew again through every size up to its capacity.
  auto written = write_through(buffer_);
  // Cleared after a failure too, so a later flush never repeats bytes that already reached the
  // file.
  buffer_.clear();
  return written;
}

namespace {

class FailureKeepingWriter final : public TraceWriter {
 public:
  FailureKeepingWriter(std::unique_ptr<TraceWriter> inner, std::shared_ptr<WriteFailure> failure)
      : inner_(std::move(inner)), failure_(std::move(failure)) {}
  npu_utils::Result<void> write(std::string_view text) override {
    return kept(inner_->write(text));
  }
  npu_utils::Result<void> flush() override { return kept(inner_->flush()); }

 private:
  npu_utils::Result<void> kept(npu_utils::Result<void> r) {
    if (!r) failure_->keep(r.error().to_string());
    return r;
  }
  std::unique_ptr<TraceWriter> inner_;
  std::shared_ptr<WriteFailure> failure_;
};

}  // namespace

void WriteFailure::keep(std::string text) {
  npu_utils::MutexLock lock(mutex_);
  // Later failures leave the first text in place.
  if (!text_) text_ = std::move(text);
}

// Returns a copy made under the lock, so it can be read while another thread is still writing.
std::optional<std::string> WriteFailure::text() const {
  npu_utils::MutexLock lock(mutex_);
  return text_;
}

std::unique_ptr<TraceWriter> keep_write_failure(std::unique_ptr<TraceWriter> inner,
                                                std::shared_ptr<WriteFailure> failure) {
  return std::make_unique<FailureKeepingWriter>(std::move(inner), std::move(failure));
}

}  // namespace oskavel_telemetry
