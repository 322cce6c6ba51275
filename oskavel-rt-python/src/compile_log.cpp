// Compile log files and the compilation failure report.
#include "oskavel-rt-python/src/compile_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>

#include <fmt/format.h>

#include "build_info.h"
#include "npu-utils/src/mutex.h"
#include "npu-utils/src/thread_annotations.h"
#include "oskavel-compiler/src/api/compile.h"
#include "oskavel-rt-core/src/build_info.h"
#include "oskavel-rt-core/src/npu/raw/hal.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_rt_python {
namespace {

// Creates the file the compiler logs to and prints the report shown when a compilation fails. The
// path runs from state_base() through open_base() and two open_private_dir() calls, each working
// from the descriptor of the level above, to an exclusive create in the last directory. Names come
// from compiler_log_file_name(), which takes queued names first and random ones after that. System
// errors travel as errno values and become text only when they are logged.
constexpr std::string_view kTarget = "oskavel::runtime";
constexpr int kNameAttempts = 64;

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

// Sole owner of a file descriptor, with -1 for none. Move assignment swaps, so the descriptor held
// before is closed by the moved-from object's destructor, not at the assignment.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Makes (mode 0700) and opens one directory level below `parent` without
// following a link; refuses a folder another user owns or may write.
std::expected<Fd, int> open_private_dir(int parent, const char* name) {
  // An existing entry is accepted here and judged below: the open rejects a link or a plain file,
  // and the fstat check rejects a wrong owner or mode.
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
  Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  struct stat st{};
  // Checked through the descriptor rather than the name, so the answer is about the very directory
  // that later openat calls use, even if the name changes meanwhile. Mode 0755 passes, while 0775
  // fails on the group write bit.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(EPERM);
  return fd;
}

// Opens (making it with mode 0700 when missing) the state directory itself.
std::expected<Fd, int> open_base(const std::filesystem::path& base) {
  std::error_code ec;
  if (!std::filesystem::exists(base, ec)) {
    std::filesystem::path partial;
    // mkdir makes one level at a time, so each prefix is tried from the root down: for
    // /home/u/.local/state that is /, /home, /home/u and so on, with EEXIST passing over those
    // already there.
    for (const auto& part : base) {
      partial /= part;
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    }
  }
  Fd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  return fd;
}

std::filesystem::path state_base() {
  // Only an absolute value counts; an empty or relative one falls through to HOME, and then to
  // /tmp. HOME=/home/u gives /home/u/.local/state.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::filesystem::path(home) / ".local" / "state";
  return "/tmp";
}

npu_utils::Mutex g_planned_mutex;
std::deque<std::string>* g_planned_names PT_GUARDED_BY(g_planned_mutex) =
    new std::deque<std::string>;

std::optional<std::string> next_planned_name() {
  npu_utils::MutexLock lock(g_planned_mutex);
  if (g_planned_names->empty()) return std::nullopt;
  std::string name = std::move(g_planned_names->front());
  g_planned_names->pop_front();
  return name;
}

}  // namespace

void plan_compiler_log_names(std::vector<std::string> names) {
  npu_utils::MutexLock lock(g_planned_mutex);
  // Replaces names still queued from an earlier call; an empty list brings random names back at
  // once.
  g_planned_names->assign(std::make_move_iterator(names.begin()),
                          std::make_move_iterator(names.end()));
}

std::string compiler_log_file_name() {
  if (auto planned = next_planned_name()) return std::move(*planned);
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Indexes the 62 characters of kChars (26 + 26 + 10); index 62 would be the terminating null.
  std::uniform_int_distribution<int> pick(0, 61);
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  std::string name = fmt::format("compiler-{}-", stamp);
  for (int i = 0; i < 6; ++i) name += kChars[pick(rng)];
  return name + ".log";
}

std::optional<std::filesystem::path> create_compiler_log_file() {
  const std::filesystem::path base = state_base();
  const std::filesystem::path dir = base / "oskavel" / "logs";
  auto dir_error = [&](int code) {
    OSK_ERROR(kTarget, "fail to create a compiler log directory at {}: {}", dir.string(),
              os_error_text(code));
    return std::nullopt;
  };
  auto base_fd = open_base(base);
  if (!base_fd) return dir_error(base_fd.error());
  auto oskavel_fd = open_private_dir(base_fd->get(), "oskavel");
  if (!oskavel_fd) return dir_error(oskavel_fd.error());
  auto logs_fd = open_private_dir(oskavel_fd->get(), "logs");
  if (!logs_fd) return dir_error(logs_fd.error());
  int last = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = compiler_log_file_name();
    // O_EXCL makes the create fail on a taken name instead of opening that file, which is what the
    // retry relies on.
    Fd file(::openat(logs_fd->get(), name.c_str(),
                     O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() >= 0) return dir / name;
    last = errno;
    // Another name would not help with a full disk or a missing permission, so other errors end
    // the loop.
    if (last != EEXIST) break;
  }
  OSK_ERROR(kTarget, "fail to create a compilation log file: {}", os_error_text(last));
  return std::nullopt;
}

npu_utils::Result<void> compilation_failure_report(
    const std::optional<std::filesystem::path>& log_path) {
  // Asked for first, so that this failure returns before anything is printed.
  auto compiler = oskavel_compiler::compiler_version();
  if (!compiler)
    return npu_utils::fail("oskavel-compiler is not installed: {}", compiler.error().to_string());
  std::string hal_version = "unknown", hal_rev = "unknown", hal_built = "unknown";
  // A hardware library that cannot be loaded does not stop the report: its three fields stay
  // "unknown".
  if (oskavel_rt_core::npu::ensure_hal_loaded()) {
    hal_version = oskavel_rt_core::npu::hal_version();
    hal_rev = oskavel_rt_core::npu::hal_git_short_hash();
    hal_built = oskavel_rt_core::npu::hal_build_timestamp();
  }
  const std::string rule(80, '=');
  const std::string head = fmt::format(
      "{0}\nCompilation Failure Report\n{0}\n"
      "- oskavel-runtime version: {1} (rev: {2} built at {3})\n"
      "- oskavel-compiler version: {4} (rev: {5} built at {6})\n"
      "- libhal version: {7} (rev: {8} built at {9})\n",
      rule, oskavel_rt_core::runtime_version(), oskavel_rt_core::runtime_git_short_hash(),
      oskavel_rt_core::runtime_build_timestamp(), compiler->version, compiler->git_revision,
      compiler->build_time, hal_version, hal_rev, hal_built);
  auto write = [](const std::string& text) {
    static npu_utils::Mutex stderr_lock;
    npu_utils::MutexLock lock(stderr_lock);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  write(head);
  if (log_path) write(fmt::format("\nThe compiler log can be found at {}\n", log_path->string()));
  write(fmt::format("\nIf you have a problem, please follow the bug reporting guide at\n{}\n{}\n",
                    build_info::kBugReportUrl, rule));
  return {};
}

}  // namespace oskavel_rt_python
