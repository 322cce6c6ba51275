// Shape inference in this process or in a helper. The helper reads framed
// requests (an 8-byte length, the three options as bytes, the model) and
// answers each with a tag byte (0 inferred, 1 failed), an 8-byte length and
// the graph's value descriptions and outputs, or the failure's message.
#include "platform-sim/compiler/src/contained_inference.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

#include <fmt/format.h>
#include <onnx/defs/schema.h>

#include "platform-sim/compiler/src/model_reading.h"

namespace platform_sim::bridge {

namespace {

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::string signal_name(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? fmt::format("SIG{}", abbrev) : "an unknown signal";
}

// The inference where it runs: nothing, or the library's message.
std::optional<std::string> infer_here(onnx::ModelProto& m,
                                      const onnx::ShapeInferenceOptions& options) {
  try {
    onnx::shape_inference::InferShapes(m, inference_schemas(), options);
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

// The helper's loop: until its requests end (this process is gone).
[[noreturn]] void serve(int requests, int answers) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A fault ends the helper plainly: the handlers it was forked with are
  // this process's (a test driver's report of its own stop, a sanitizer's).
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP}) ::signal(sig, SIG_DFL);
  for (;;) {
    std::uint64_t length = 0;
    char flags[3];
    if (!read_all(requests, &length, sizeof length) || !read_all(requests, flags, 3)) ::_exit(0);
    std::string bytes(length, '\0');
    if (!read_all(requests, bytes.data(), bytes.size())) ::_exit(0);
    onnx::ModelProto m;
    std::pair<char, std::string> answer{'\1', "the model did not reach the helper whole"};
    if (m.ParseFromString(bytes)) {
      if (auto failed =
              infer_here(m, onnx::ShapeInferenceOptions(flags[0] != 0, flags[1], flags[2] != 0))) {
        answer.second = std::move(*failed);
      } else {
        onnx::GraphProto kept;
        *kept.mutable_value_info() = m.graph().value_info();
        *kept.mutable_output() = m.graph().output();
        answer = {'\0', kept.SerializeAsString()};
      }
    }
    // One write for the whole answer (and one for each request below): the
    // other side is woken once, not for each part.
    const std::uint64_t size = answer.second.size();
    std::string framed(1 + sizeof size, '\0');
    framed[0] = answer.first;
    std::memcpy(framed.data() + 1, &size, sizeof size);
    framed += answer.second;
    if (!write_all(answers, framed.data(), framed.size())) ::_exit(0);
  }
}

class Helper {
 public:
  std::optional<std::string> infer(onnx::ModelProto& m, const onnx::ShapeInferenceOptions& o) {
    if (pid_ <= 0)
      if (auto failed = start()) return failed;
    constexpr std::size_t kHead = sizeof(std::uint64_t) + 3;
    std::string request(kHead, '\0');
    request[kHead - 3] = static_cast<char>(o.check_type);
    request[kHead - 2] = static_cast<char>(o.error_mode);
    request[kHead - 1] = static_cast<char>(o.enable_data_propagation);
    m.AppendToString(&request);
    const std::uint64_t length = request.size() - kHead;
    std::memcpy(request.data(), &length, sizeof length);
    char head[1 + sizeof(std::uint64_t)];
    std::uint64_t size = 0;
    std::string payload;
    const bool answered = write_all(to_, request.data(), request.size()) &&
                          read_all(from_, head, sizeof head) &&
                          (std::memcpy(&size, head + 1, sizeof size), payload.resize(size), true) &&
                          read_all(from_, payload.data(), payload.size());
    if (!answered) return ended();
    if (head[0] != '\0') return payload;
    onnx::GraphProto kept;
    if (!kept.ParseFromString(payload))
      return std::string("the shape inference's helper answered what does not read as a graph");
    m.mutable_graph()->mutable_value_info()->Swap(kept.mutable_value_info());
    m.mutable_graph()->mutable_output()->Swap(kept.mutable_output());
    return std::nullopt;
  }

 private:
  std::optional<std::string> start() {
    int requests[2], answers[2];
    if (::pipe2(requests, O_CLOEXEC) != 0) return fmt::format("no pipe: {}", std::strerror(errno));
    if (::pipe2(answers, O_CLOEXEC) != 0) {
      ::close(requests[0]);
      ::close(requests[1]);
      return fmt::format("no pipe: {}", std::strerror(errno));
    }
    // The library's operator definitions are built at their first use
    // (milliseconds): built here, every helper starts with them, also one
    // started again after a crash, instead of building them anew.
    (void)onnx::OpSchemaRegistry::Schema("Identity", 1);
    (void)inference_schemas();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(requests[1]);
      ::close(answers[0]);
      serve(requests[0], answers[1]);
    }
    ::close(requests[0]);
    ::close(answers[1]);
    if (pid < 0) {
      ::close(requests[1]);
      ::close(answers[0]);
      return fmt::format("no helper process for the shape inference: {}", std::strerror(errno));
    }
    // A write to a helper that has died fails (EPIPE) instead of ending
    // this process.
    ::signal(SIGPIPE, SIG_IGN);
    pid_ = pid;
    to_ = requests[1];
    from_ = answers[0];
    return std::nullopt;
  }

  // The helper died in the middle of a request: how, and a new one next.
  std::string ended() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) ++failed_by_status_;
    if (WIFSIGNALED(status))
      return fmt::format("the ONNX library's shape inference ended by signal {} ({})",
                         WTERMSIG(status), signal_name(WTERMSIG(status)));
    return fmt::format("the ONNX library's shape inference exited with status {}",
                       WEXITSTATUS(status));
  }

 public:
  std::size_t failed_by_status_ = 0;

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

Helper* g_helper = nullptr;

}  // namespace

void infer_shapes_in_helper() {
  if (g_helper == nullptr) g_helper = new Helper;
}

std::size_t helpers_failed_by_status() {
  return g_helper != nullptr ? g_helper->failed_by_status_ : 0;
}

std::optional<std::string> infer_shapes(onnx::ModelProto& m,
                                        const onnx::ShapeInferenceOptions& options) {
  if (g_helper != nullptr) return g_helper->infer(m, options);
  return infer_here(m, options);
}

}  // namespace platform_sim::bridge
