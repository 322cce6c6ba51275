// Spawning the compiler and moving one request and one response through its
// pipes with poll, under a deadline and a stop request. Every path reaps the
// child and closes every descriptor it opened; SIGPIPE never reaches the
// process; the child never outlives the process.
#include "oskavel-compiler/src/bridge/child_process.h"
#include "npu-utils/src/huge_pages.h"
#include "npu-utils/src/never_destroyed.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace oskavel_compiler {

namespace {

using Clock = std::chrono::steady_clock;

// A response is one protobuf message, and none is larger than this.
constexpr std::uint64_t kMaxResponse = 0x7fffffff;
constexpr std::size_t kReadChunk = 8192;
// The request and the answer go through pipes of this size, the answer read
// in chunks of it: a large model's bytes each way took many times the
// wake-ups and system calls in the default 64 KiB and 8 KiB.
constexpr int kExchangeBytes = 1 << 20;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

IoError last_os_error() {
  return IoError::from_errno(errno);
}

BridgeResult<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  // Close-on-exec: a child started by another thread never inherits our ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(BridgeError::io(last_os_error()));
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

// Reaps `pid` (which has exited or is about to).
void reap(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The child, killed and reaped unless it has been reaped already.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    // The child leads its own process group: what it started goes with it.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  pid_t pid() const { return pid_; }
  // The status once the child has exited, or nothing while it runs.
  BridgeResult<std::optional<int>> try_wait() {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r < 0) {
      if (errno == EINTR) return std::optional<int>();
      return std::unexpected(BridgeError::io(last_os_error()));
    }
    if (r == 0) return std::optional<int>();
    pid_ = -1;
    return std::optional<int>(status);
  }

 private:
  pid_t pid_;
};

// SIGPIPE blocked on this thread for a scope; a SIGPIPE raised by our own
// writes in that scope is taken back before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeBlock() {
    if (raised_ && !was_pending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void note_raised() { raised_ = true; }

 private:
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

std::vector<std::string> child_environment(const BridgeProcessSettings& settings) {
  std::vector<std::pair<std::string, std::string>> extra = {{"CLICOLOR_FORCE", "1"}};
  extra.insert(extra.end(), settings.environment.begin(), settings.environment.end());
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced = replaced || k == name;
    if (!replaced) env.emplace_back(entry);
  }
  // The last setting of a name wins.
  for (std::size_t i = 0; i < extra.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < extra.size(); ++j)
      later = later || extra[j].first == extra[i].first;
    if (!later) env.push_back(extra[i].first + "=" + extra[i].second);
  }
  return env;
}

BridgeResult<void> set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return std::unexpected(BridgeError::io(last_os_error()));
  }
  return {};
}

// Reads a frame out of whatever the child writes, chunk by chunk.
class FrameReader {
 public:
  // Takes bytes; returns how many were used (the rest follow the frame).
  std::size_t feed(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && !done()) {
      if (state_ == State::Scan) {
        if (bytes[i++] == 0) state_ = State::Length;
      } else if (state_ == State::Length) {
        length_ = (length_ << 8) | bytes[i++];
        if (++length_bytes_ == 7) {
          state_ = length_ > kMaxResponse ? State::TooLong : State::Body;
          if (state_ == State::Body && length_ == 0) state_ = State::Done;
          // Reserved, not written: pages are taken as bytes arrive, and a
          // large program is not copied at each doubling.
          if (state_ == State::Body)
            npu_utils::reserve_with_huge_pages(body_, static_cast<std::size_t>(length_));
        }
      } else {
        // Filled only as bytes arrive: a length the answer does not fill
        // costs address space alone.
        const std::size_t take = std::min<std::size_t>(bytes.size() - i, length_ - body_.size());
        body_.insert(body_.end(), bytes.begin() + i, bytes.begin() + i + take);
        i += take;
        if (body_.size() == length_) state_ = State::Done;
      }
    }
    return i;
  }
  bool done() const { return state_ == State::Done || state_ == State::TooLong; }
  bool too_long() const { return state_ == State::TooLong; }
  npu_utils::MappedBytes take() { return std::move(body_); }

 private:
  enum class State { Scan, Length, Body, Done, TooLong };
  State state_ = State::Scan;
  std::uint64_t length_ = 0;
  int length_bytes_ = 0;
  npu_utils::MappedBytes body_;
};

IoError stopped(std::string_view program = kCompilerProgram) {
  return IoError::custom(IoError::Kind::Interrupted,
                         fmt::format("{} was stopped before it finished", program));
}

// An event descriptor that turns readable once `stop` is requested, so an
// exchange's polls wake for it. None when no stop can come; `failed()` when
// it could not be made (errno says why).
class StopWake {
 public:
  explicit StopWake(std::stop_token stop) {
    if (!stop.stop_possible()) return;
    fd_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (fd_.open()) on_stop_.emplace(stop, Write{fd_.get()});
    failed_ = !fd_.open();
  }
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  bool failed() const { return failed_; }
  bool open() const { return fd_.open(); }
  int get() const { return fd_.get(); }

 private:
  struct Write {
    int fd;
    void operator()() const noexcept {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t w = ::write(fd, &one, sizeof one);
    }
  };
  Fd fd_;
  bool failed_ = false;
  // After the descriptor, so it is gone before the descriptor closes.
  std::optional<std::stop_callback<Write>> on_stop_;
};

// Defined by ThreadSanitizer's runtime, absent (null) from other processes.
extern "C" void __tsan_init() __attribute__((weak));
// Defined by AddressSanitizer's runtime, absent (null) from other processes.
extern "C" void __asan_init() __attribute__((weak));

// Whether a sanitizer's runtime watches this process: its interceptors keep
// state of their own in the process's memory (handlers, threads), which a
// child that shares that memory would change. Children are then forked.
bool sanitized() {
  return __tsan_init != nullptr || __asan_init != nullptr;
}

// A child of this process that runs none of the parent's fork handlers, so
// nothing of the parent's libraries runs in it. Under ThreadSanitizer the
// plain fork: the sanitizer's own handler has to release its locks in the
// child, or the child's first intercepted call (a descriptor's dup, the exit)
// can wait forever on a lock another thread held at the fork. Asked of the
// process, not of this file's compile: a sanitizer build may link this file
// uninstrumented (the runtime's tests take the bridge from the normal build),
// and its children then hung at their exit.
pid_t fork_bare() {
  if (__tsan_init != nullptr) return ::fork();
  return ::_Fork();
}

// The stack of a child that runs in this process's memory.
constexpr std::size_t kChildStack = 64 * 1024;

void* map_child_stack() {
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  return stack == MAP_FAILED ? nullptr : stack;
}

// Starts `entry(arg)` in a child that shares this process's memory, on
// `stack` (from map_child_stack), with every signal blocked on the calling
// thread meanwhile: the child starts with them blocked, so no handler of
// this process runs in it. `mask` receives the thread's own mask (set before
// the child starts, which may read it) and is the thread's again on return;
// errno is clone's.
pid_t clone_sharing_memory(int (*entry)(void*), void* arg, void* stack, int flags, sigset_t& mask) {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &mask);
  const pid_t pid = ::clone(entry, static_cast<char*>(stack) + kChildStack, CLONE_VM | flags, arg);
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  errno = err;
  return pid;
}

// What the child does between its start and the exec: only async-signal-safe
// calls. The parent may have died before the request took effect: then
// nobody waits for the answer.
struct ChildStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  int in, out, error_out;
  int report;  // the exec's error number goes here when it fails
  pid_t parent;
  // Set where the child shares the parent's memory until its exec: the
  // parent's handlers are taken out before the signals the parent blocked
  // for the start are let in again (`mask`, the parent's own).
  bool shares_memory = false;
  sigset_t mask;
};

[[noreturn]] void run_child(const ChildStart& c) {
  if (c.shares_memory) {
    // A handler of the parent's would run on the parent's data (its
    // interpreter, its runtime) from this process.
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction sa;
      if (::sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN ||
          sa.sa_handler == SIG_DFL) {
        continue;
      }
      sa = {};
      sa.sa_handler = SIG_DFL;
      ::sigaction(sig, &sa, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &c.mask, nullptr);
  }
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != c.parent) ::_exit(127);
  // A group of its own, so that a stop also ends the processes it starts
  // (the parent sets it too: whichever runs first).
  if (::setpgid(0, 0) != 0) ::_exit(127);
  // Both ends are lifted above the standard descriptors first, so neither
  // dup2 can overwrite the other or keep its close-on-exec flag.
  const int child_in = ::fcntl(c.in, F_DUPFD_CLOEXEC, 3);
  const int child_out = ::fcntl(c.out, F_DUPFD_CLOEXEC, 3);
  const int child_err = c.error_out >= 0 ? ::fcntl(c.error_out, F_DUPFD_CLOEXEC, 3) : STDERR_FILENO;
  if (child_in >= 0 && child_out >= 0 && child_err >= 0 && ::dup2(child_in, STDIN_FILENO) >= 0 &&
      ::dup2(child_out, STDOUT_FILENO) >= 0 &&
      (c.error_out < 0 || ::dup2(child_err, STDERR_FILENO) >= 0)) {
    ::execve(c.program, c.argv, c.envp);
  }
  const int err = errno;
  [[maybe_unused]] const ssize_t w = ::write(c.report, &err, sizeof err);
  ::_exit(127);
}

int child_entry(void* start) {
  run_child(*static_cast<const ChildStart*>(start));
}

// Starts the child. It runs in the parent's memory on a stack of its own
// while the calling thread waits for its exec (as posix_spawn starts one),
// where a fork copied the parent's page tables and the exec then tore the
// copy down: a noticeable CPU cost for a process the size of a Python
// interpreter with the runtime loaded, twice a compile. Under a sanitizer a fork (see
// fork_bare).
pid_t start_child(ChildStart& c) {
  if (sanitized()) {
    const pid_t pid = fork_bare();
    if (pid == 0) run_child(c);
    return pid;
  }
  void* stack = map_child_stack();
  if (stack == nullptr) return -1;
  c.shares_memory = true;
  const pid_t pid = clone_sharing_memory(child_entry, &c, stack, CLONE_VFORK | SIGCHLD, c.mask);
  const int err = errno;
  ::munmap(stack, kChildStack);
  errno = err;
  return pid;
}

// Starts `program` with `in` and `out` as its standard input and output (and
// `error_out` as its standard error when given), as
// the leader of a new process group (a stop kills the group). The child asks
// for SIGKILL when the thread that started it ends. That
// thread stays in the exchange until it has reaped the child, so it only
// ends first when the whole process does (an exit, a crash, a kill): the
// compiler never outlives the runtime. A failed exec comes back through a
// close-on-exec pipe as its error number. Nothing of the parent's libraries
// runs in the child (no fork handlers).
BridgeResult<pid_t> spawn_child(const std::string& program, char* const* argv, char* const* envp,
                                int in, int out, int error_out = -1) {
  auto [report_rx, report_tx] = TRY(make_pipe());
  ChildStart start{.program = program.c_str(),
                   .argv = argv,
                   .envp = envp,
                   .in = in,
                   .out = out,
                   .error_out = error_out,
                   .report = report_tx.get(),
                   .parent = ::getpid(),
                   .shares_memory = false,
                   .mask = {}};
  const pid_t pid = start_child(start);
  if (pid < 0) return std::unexpected(BridgeError::io(last_os_error()));
  // Before any kill of the group can come; fails harmlessly once the child
  // has set it itself and run the program.
  (void)::setpgid(pid, pid);
  report_tx.close();
  int err = 0;
  ssize_t r;
  while ((r = ::read(report_rx.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (r > 0) {
    reap(pid);
    return std::unexpected(BridgeError::io(IoError::from_errno(err)));
  }
  return pid;
}

// A watchdog for the compiler's process group: the compiler itself goes with
// the thread that started it, but what it started would outlive this
// process. The watchdog joins the group and waits on a socket whose other
// end only this process holds; when the process is gone, however it ended,
// the socket reads its end and the watchdog ends the whole group. Told that
// the exchange is over, it just exits. Going away, the guard tells it and
// reaps it; a kill of the group (a stop) takes it along.
class GroupWatch {
 public:
  GroupWatch(const GroupWatch&) = delete;
  GroupWatch& operator=(const GroupWatch&) = delete;
  ~GroupWatch() {
    const char done = 0;
    [[maybe_unused]] const ssize_t w = ::send(tx_.get(), &done, 1, MSG_NOSIGNAL);
    tx_.close();
    reap(pid_);
    if (stack_ != nullptr) ::munmap(stack_, kChildStack);
  }

  static BridgeResult<std::unique_ptr<GroupWatch>> start(pid_t group) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      return std::unexpected(BridgeError::io(last_os_error()));
    Fd rx(fds[0]), tx(fds[1]);
    if (sanitized()) {
      const pid_t pid = fork_bare();
      if (pid < 0) return std::unexpected(BridgeError::io(last_os_error()));
      if (pid == 0) watch({.rx = rx.get(), .group = group});
      (void)::setpgid(pid, group);  // whichever runs first
      return std::unique_ptr<GroupWatch>(new GroupWatch(pid, std::move(tx), nullptr));
    }
    // The watchdog runs beside this process in its memory, on a stack of its
    // own that also holds what it is told, both let go once it is reaped:
    // a fork copied the page tables of the whole process for it and its exit
    // tore the copy down (a noticeable CPU cost in a Python interpreter with
    // the runtime loaded, twice a compile). It runs with every signal
    // blocked, so no handler of this process runs in it.
    void* stack = map_child_stack();
    if (stack == nullptr) return std::unexpected(BridgeError::io(last_os_error()));
    auto* told = new (stack) WatchStart{.rx = rx.get(), .group = group};
    sigset_t mask;
    const pid_t pid = clone_sharing_memory(watch_entry, told, stack, SIGCHLD, mask);
    if (pid < 0) {
      const int err = errno;
      ::munmap(stack, kChildStack);
      return std::unexpected(BridgeError::io(IoError::from_errno(err)));
    }
    (void)::setpgid(pid, group);  // whichever runs first
    return std::unique_ptr<GroupWatch>(new GroupWatch(pid, std::move(tx), stack));
  }

 private:
  struct WatchStart {
    int rx;
    pid_t group;
  };

  // Keeps the socket as the only descriptor (the caller's pipes and
  // standard streams would be held open), joins the group, waits. Only
  // system calls through syscall(), which writes nothing of the caller's
  // memory but errno on a failure (the caller's thread's errno, where the
  // watchdog shares that memory): setpgid, dup3, close_range and read do not
  // fail here, and the kill comes once the caller's process has ended.
  [[noreturn]] static void watch(WatchStart w) {
    // Also those that pthread_sigmask leaves to the C library's threads.
    const std::uint64_t every = ~std::uint64_t{0};
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &every, nullptr, sizeof every);
    if (::syscall(SYS_setpgid, 0, w.group) != 0) ::syscall(SYS_exit_group, 127);
    if (w.rx != STDIN_FILENO && ::syscall(SYS_dup3, w.rx, STDIN_FILENO, 0) < 0)
      ::syscall(SYS_exit_group, 127);
    ::syscall(SYS_close_range, 1u, ~0u, 0u);
    char c;
    long r;
    while ((r = ::syscall(SYS_read, STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {
    }
    if (r == 0) ::syscall(SYS_kill, -w.group, SIGKILL);
    ::syscall(SYS_exit_group, 0);
    __builtin_unreachable();
  }
  static int watch_entry(void* told) { watch(*static_cast<const WatchStart*>(told)); }

  GroupWatch(pid_t pid, Fd tx, void* stack) : tx_(std::move(tx)), pid_(pid), stack_(stack) {}
  Fd tx_;
  pid_t pid_;
  void* stack_;  // the watchdog's, where it shares this process's memory
};

int poll_timeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

// The last lines the compiler wrote on its standard error, kept while each
// byte is passed on to this process's own standard error, where the child
// wrote before: what its end leaves unsaid (a crash's own message) is shown
// with how it ended.
class ErrorTail {
 public:
  void feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      if (b == '\n') {
        end_line();
        continue;
      }
      // Control bytes (colour codes, a carriage return) would garble the
      // log's and the report's lines.
      if (partial_.size() < kLineBytes) partial_.push_back(b < 0x20 || b == 0x7f ? '?' : char(b));
    }
  }
  // The lines, each indented by two spaces, the last one unfinished or not.
  std::string text() const {
    std::string out;
    auto add = [&](const std::string& line) {
      if (!out.empty()) out += '\n';
      out += "  " + line;
    };
    for (const std::string& line : lines_) add(line);
    if (!partial_.empty()) add(partial_);
    return out;
  }

 private:
  static constexpr std::size_t kLines = 8;
  static constexpr std::size_t kLineBytes = 300;
  void end_line() {
    lines_.push_back(std::move(partial_));
    partial_.clear();
    if (lines_.size() > kLines) lines_.pop_front();
  }
  std::deque<std::string> lines_;
  std::string partial_;
};

// Passes on and keeps what the child's standard error holds now, without
// waiting; closes `from_err` at its end. A helper of the compiler's may keep
// the pipe open after the compiler has gone: nothing waits for its end.
void drain_errors(Fd& from_err, ErrorTail& tail) {
  std::array<std::uint8_t, kReadChunk> chunk;
  while (from_err.open()) {
    const ssize_t r = ::read(from_err.get(), chunk.data(), chunk.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;  // EAGAIN: nothing more for now
    if (r == 0) {
      from_err.close();
      return;
    }
    const std::span bytes(chunk.data(), static_cast<std::size_t>(r));
    tail.feed(bytes);
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t w = ::write(STDERR_FILENO, bytes.data() + at, bytes.size() - at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;  // this process's standard error is gone: keep the tail alone
      at += static_cast<std::size_t>(w);
    }
  }
}

// The read end of the child's standard error and its last lines; what is
// left in it is passed on when it goes.
struct ErrorPipe {
  Fd from;
  ErrorTail tail;
  // Never blocking: a read in the destructor must not wait for a writer.
  explicit ErrorPipe(Fd fd) : from(std::move(fd)) {
    const int flags = ::fcntl(from.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(from.get(), F_SETFL, flags | O_NONBLOCK);
  }
  ErrorPipe(const ErrorPipe&) = delete;
  ErrorPipe& operator=(const ErrorPipe&) = delete;
  ~ErrorPipe() { drain_errors(from, tail); }
};

std::string signal_name(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? fmt::format("SIG{}", abbrev) : "an unknown signal";
}

// How the child ended once its output ended without a complete answer: it
// closed its output, so it is ending; it is given a short while (within the
// exchange's deadline) and its standard error is drained meanwhile. The
// child is not reaped here (its guard kills its group and reaps it).
std::string child_end(const Child& child, Fd& from_err, ErrorTail& tail,
                      Clock::time_point deadline) {
  constexpr auto kGrace = std::chrono::seconds(2);
  const auto until = std::min(deadline, Clock::now() + kGrace);
  const long pidfd = ::syscall(SYS_pidfd_open, child.pid(), 0);
  const Fd exit_fd(static_cast<int>(pidfd));
  std::optional<siginfo_t> ended;
  for (;;) {
    drain_errors(from_err, tail);
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid()) {
      ended = info;
      break;
    }
    if (errno == EINTR) continue;
    if (Clock::now() >= until) break;
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    if (exit_fd.open()) fds[n++] = {exit_fd.get(), POLLIN, 0};
    if (from_err.open()) fds[n++] = {from_err.get(), POLLIN, 0};
    const int wait_ms = std::min(poll_timeout(until), exit_fd.open() ? 1 << 30 : 5);
    ::poll(fds.data(), n, wait_ms);
  }
  drain_errors(from_err, tail);
  std::string text =
      !ended ? "the compiler closed its output without an answer and was still running (it was "
               "killed)"
      : ended->si_code == CLD_EXITED
          ? fmt::format("the compiler exited with status {}", ended->si_status)
          : fmt::format("the compiler ended by signal {} ({})", ended->si_status,
                        signal_name(ended->si_status));
  const std::string lines = tail.text();
  if (!lines.empty()) text += "; its last lines on standard error:\n" + lines;
  return text;
}

IoError timed_out(std::chrono::milliseconds timeout) {
  return IoError::custom(IoError::Kind::TimedOut,
                         fmt::format("{} did not finish within {} ms and was killed",
                                     kCompilerProgram, timeout.count()));
}

}  // namespace

npu_utils::Setting<BridgeProcessSettings>& bridge_process_settings() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<npu_utils::Setting<BridgeProcessSettings>> setting(
      [] { return BridgeProcessSettings{}; });
  return setting.get();
}

BridgeResult<std::string> find_compiler_program(const BridgeProcessSettings& settings) {
  std::optional<std::string> path = settings.search_path;
  if (auto found = find_program_on_path(kCompilerProgram, path)) return *found;
  return std::unexpected(BridgeError::compiler_not_found());
}

std::optional<std::string> find_program_on_path(std::string_view name,
                                                const std::optional<std::string>& search_path) {
  std::string path;
  if (search_path) {
    path = *search_path;
  } else if (const char* p = std::getenv("PATH")) {
    path = p;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view dir(path.data() + start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

BridgeResult<npu_utils::MappedBytes> exchange_with_child(
    const std::string& program, std::span<const std::span<const std::uint8_t>> request,
    std::chrono::milliseconds timeout, const BridgeProcessSettings& settings,
    std::stop_token stop) {
  const auto deadline = Clock::now() + timeout;
  const StopWake stop_fd(stop);
  if (stop_fd.failed()) return std::unexpected(BridgeError::io(last_os_error()));
  if (stop.stop_requested()) return std::unexpected(BridgeError::io(stopped()));
  auto [child_in, to_child] = TRY(make_pipe());
  auto [from_child, child_out] = TRY(make_pipe());
  auto [err_rx, child_err] = TRY(make_pipe());
  // Declared before the child: what it wrote before it was killed and
  // reaped is passed on too.
  ErrorPipe errors{std::move(err_rx)};

  const std::vector<std::string> env = child_environment(settings);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::array<char*, 2> argv = {const_cast<char*>(program.c_str()), nullptr};

  // Its standard error reaches ours through a pipe of our own, which keeps
  // its last lines.
  const pid_t pid = TRY(spawn_child(program, argv.data(), envp.data(), child_in.get(),
                                    child_out.get(), child_err.get()));
  // Declared before the child: the group is killed (with the watchdog) and
  // the child reaped before the watchdog is told and reaped.
  std::unique_ptr<GroupWatch> watch;
  Child child(pid);
  watch = TRY(GroupWatch::start(pid));
  child_in.close();
  child_out.close();
  child_err.close();
  TRY(set_nonblocking(to_child.get()));
  TRY(set_nonblocking(from_child.get()));
  // A size the system refuses (its limit set lower) leaves the default.
  for (int fd : {to_child.get(), from_child.get()}) ::fcntl(fd, F_SETPIPE_SZ, kExchangeBytes);

  std::size_t request_size = 0;
  for (const auto& piece : request) request_size += piece.size();
  std::array<std::uint8_t, 8> header{};
  for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(request_size >> (56 - 8 * i));
  // The header, then the request's pieces, written from where they are.
  std::vector<iovec> out;
  out.push_back({header.data(), header.size()});
  for (const auto& piece : request)
    if (!piece.empty()) out.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
  std::size_t next = 0;  // the first piece not written whole
  std::size_t written = 0;
  const std::size_t total = header.size() + request_size;
  FrameReader frame;
  std::vector<std::uint8_t> chunk(kExchangeBytes);
  SigpipeBlock sigpipe;
  // Output that ended early is reported once the request is out (or failed
  // to go out), as if the request had been written before any reading.
  bool output_ended = false;

  while (!frame.done()) {
    if (output_ended && !to_child.open()) {
      return std::unexpected(
          BridgeError::io(IoError::unexpected_eof())
              .with_compiler_end(child_end(child, errors.from, errors.tail, deadline)));
    }
    std::array<pollfd, 4> fds{};
    nfds_t n = 0;
    if (to_child.open()) fds[n++] = {to_child.get(), POLLOUT, 0};
    if (!output_ended) fds[n++] = {from_child.get(), POLLIN, 0};
    if (errors.from.open()) fds[n++] = {errors.from.get(), POLLIN, 0};
    if (stop_fd.open()) fds[n++] = {stop_fd.get(), POLLIN, 0};
    const int ready = ::poll(fds.data(), n, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(BridgeError::io(last_os_error()));
    }
    if (ready == 0) return std::unexpected(BridgeError::io(timed_out(timeout)));
    if (stop.stop_requested()) return std::unexpected(BridgeError::io(stopped()));
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].revents == 0 || fds[k].fd == stop_fd.get()) continue;
      if (fds[k].fd == errors.from.get()) {
        drain_errors(errors.from, errors.tail);
      } else if (fds[k].fd == to_child.get()) {
        const std::size_t count = std::min<std::size_t>(out.size() - next, IOV_MAX);
        const ssize_t w = ::writev(to_child.get(), out.data() + next, static_cast<int>(count));
        if (w < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          if (errno == EPIPE) sigpipe.note_raised();
          return std::unexpected(BridgeError::io(last_os_error()));
        }
        written += static_cast<std::size_t>(w);
        for (auto left = static_cast<std::size_t>(w); left > 0;) {
          iovec& piece = out[next];
          const std::size_t taken = std::min(left, piece.iov_len);
          piece.iov_base = static_cast<std::uint8_t*>(piece.iov_base) + taken;
          piece.iov_len -= taken;
          left -= taken;
          if (piece.iov_len == 0) ++next;
        }
        // End of the request: the child sees end of input.
        if (written == total) to_child.close();
      } else {
        const ssize_t r = ::read(from_child.get(), chunk.data(), chunk.size());
        if (r < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          return std::unexpected(BridgeError::io(last_os_error()));
        }
        if (r == 0) {
          output_ended = true;
          continue;
        }
        frame.feed(std::span(chunk.data(), static_cast<std::size_t>(r)));
        if (frame.done()) break;
      }
    }
  }
  if (frame.too_long()) return std::unexpected(BridgeError::bad_response());
  // Nothing after the response is read; the input may still be open when
  // the child answered early, and it is not needed any more either.
  from_child.close();
  to_child.close();

  // Wait for the exit under the same deadline.
  const long pidfd = ::syscall(SYS_pidfd_open, child.pid(), 0);
  Fd exit_fd(static_cast<int>(pidfd));
  for (;;) {
    auto status = TRY(child.try_wait());
    if (status) {
      drain_errors(errors.from, errors.tail);
      if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return std::unexpected(BridgeError::bad_response());
      }
      return frame.take();
    }
    if (Clock::now() >= deadline) return std::unexpected(BridgeError::io(timed_out(timeout)));
    if (stop.stop_requested()) return std::unexpected(BridgeError::io(stopped()));
    // A child writing on after its answer must not block on a full pipe.
    drain_errors(errors.from, errors.tail);
    if (exit_fd.open()) {
      std::array<pollfd, 3> fds{};
      nfds_t n = 0;
      fds[n++] = {exit_fd.get(), POLLIN, 0};
      if (stop_fd.open()) fds[n++] = {stop_fd.get(), POLLIN, 0};
      if (errors.from.open()) fds[n++] = {errors.from.get(), POLLIN, 0};
      ::poll(fds.data(), n, poll_timeout(deadline));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

BridgeResult<CapturedOutput> capture_child_output(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds timeout,
                                                  std::size_t max_output, std::stop_token stop) {
  const auto deadline = Clock::now() + timeout;
  const StopWake stop_fd(stop);
  if (stop_fd.failed()) return std::unexpected(BridgeError::io(last_os_error()));
  const std::string_view program = argv.at(0);
  if (stop.stop_requested()) return std::unexpected(BridgeError::io(stopped(program)));
  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.open()) return std::unexpected(BridgeError::io(last_os_error()));
  auto [from_child, child_out] = TRY(make_pipe());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = TRY(
      spawn_child(argv.at(0), args.data(), environ, null_fd.get(), child_out.get(), null_fd.get()));
  Child child(pid);
  child_out.close();
  TRY(set_nonblocking(from_child.get()));

  CapturedOutput out;
  std::vector<std::uint8_t> chunk(kReadChunk);
  // Until the output ends: what is past the cap is read and dropped, so a
  // chatty child never blocks on a full pipe.
  while (from_child.open()) {
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    fds[n++] = {from_child.get(), POLLIN, 0};
    if (stop_fd.open()) fds[n++] = {stop_fd.get(), POLLIN, 0};
    const int ready = ::poll(fds.data(), n, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(BridgeError::io(last_os_error()));
    }
    if (ready == 0) {
      out.timed_out = true;
      return out;  // the child's group is killed and reaped on the way out
    }
    if (stop.stop_requested()) return std::unexpected(BridgeError::io(stopped(program)));
    if (fds[0].revents == 0) continue;
    const ssize_t r = ::read(from_child.get(), chunk.data(), chunk.size());
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::unexpected(BridgeError::io(last_os_error()));
    }
    if (r == 0) {
      from_child.close();
      break;
    }
    const std::size_t room = max_output - std::min(max_output, out.text.size());
    const std::size_t keep = std::min<std::size_t>(room, static_cast<std::size_t>(r));
    out.text.append(reinterpret_cast<const char*>(chunk.data()), keep);
    out.truncated = out.truncated || keep < static_cast<std::size_t>(r);
  }
  const long pidfd = ::syscall(SYS_pidfd_open, child.pid(), 0);
  Fd exit_fd(static_cast<int>(pidfd));
  for (;;) {
    auto status = TRY(child.try_wait());
    if (status) return out;
    if (Clock::now() >= deadline) {
      out.timed_out = true;
      return out;
    }
    if (stop.stop_requested()) return std::unexpected(BridgeError::io(stopped(program)));
    if (exit_fd.open()) {
      std::array<pollfd, 2> fds{};
      nfds_t n = 0;
      fds[n++] = {exit_fd.get(), POLLIN, 0};
      if (stop_fd.open()) fds[n++] = {stop_fd.get(), POLLIN, 0};
      ::poll(fds.data(), n, poll_timeout(deadline));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

}  // namespace oskavel_compiler
