// The result file.
#include "oskavel-bench/src/model_bench/result_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "oskavel-bench/src/report/report.h"

namespace oskavel_bench {
namespace {

// Writes a report as JSON through a raw descriptor and turns failures into text for the caller.
// Opening truncates the file before the capture starts, so an earlier result at that path is gone
// even when the capture fails.
std::string os_text(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

}  // namespace

std::expected<void, ResultFileError> write_result_file(const BenchReport& report,
                                                       const std::filesystem::path& model_path,
                                                       const std::filesystem::path& result_path,
                                                       CaptureLimits limits) {
  const int fd = ::open(result_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::unexpected(ResultFileError{ResultFileError::Kind::Create, os_text(errno)});
  const auto fail = [&](std::string text) {
    ::close(fd);
    ::unlink(result_path.c_str());
    return std::unexpected(ResultFileError{ResultFileError::Kind::Write, std::move(text)});
  };
  std::string json;
  // Caught here so that neither the descriptor nor the unfinished file outlives a capture that
  // throws.
  try {
    auto result = BenchResult::capture(report, model_path, limits);
    if (!result) return fail(result.error().to_string());
    json = result->json();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::string_view rest = json;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return fail(fmt::format("failed to write {}: {}", result_path.string(), os_text(errno)));
    if (n == 0)
      return fail(fmt::format("failed to write {}: the write took no bytes", result_path.string()));
    // A write may take only part of the bytes: 10 of 25 leaves 15 for the next round.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closing can report a write error that surfaced late. The fail helper is not used here, as it
  // would close the descriptor a second time.
  if (::close(fd) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(result_path.c_str());
    return std::unexpected(
        ResultFileError{ResultFileError::Kind::Write,
                        fmt::format("failed to write {}: {}", result_path.string(), os_text(err))});
  }
  return {};
}

}  // namespace oskavel_bench
