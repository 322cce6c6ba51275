// oskavel-compiler-bridge, the stand-in compiler: reads one framed request
// from standard input, answers it on standard output. Compiling writes a
// real executable program: each model one external operator, or with
// OSKAVEL_SIM_PLACEMENT=native its ONNX nodes placed as the runtime's own
// CPU operators and sub-models; a model it cannot compile is refused with
// its reason. Faults, version texts and a recorder of requests are chosen
// by environment.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "bridge.pb.h"
#include "npu-config/src/presets.h"
#include "npu-ir/src/lir/low_level_ir.h"
#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "platform-sim/compiler/bridge/sub_model_check.h"
#include "platform-sim/compiler/src/model_reading.h"
#include "platform-sim/compiler/src/placement.h"
#include "platform-sim/compiler/src/program_builder.h"

namespace {

// Compile error codes of the protocol that the stand-in gives.
constexpr int kInvalidModel = 5;
constexpr int kInvalidNpuId = 6;
constexpr int kEmptyInputs = 13;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

struct Fault {
  std::string mode;
  long long arg = 0;
};

// OSKAVEL_STANDIN_FAULT_VERSION / _COMPILE: "mode" or "mode:N".
Fault fault_for(bool compile) {
  const std::string text =
      env_or(compile ? "OSKAVEL_STANDIN_FAULT_COMPILE" : "OSKAVEL_STANDIN_FAULT_VERSION", "");
  Fault f;
  const auto colon = text.find(':');
  f.mode = text.substr(0, colon);
  if (colon != std::string::npos) f.arg = std::strtoll(text.c_str() + colon + 1, nullptr, 10);
  return f;
}

bool read_all(int fd, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, out, n);
    if (r <= 0) return false;
    out += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void write_all(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w <= 0) std::_Exit(3);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// write_all for bytes that stay as they are until this process ends, which
// it does right after its answer: where standard output is a pipe their
// pages go into it as they are (vmsplice), and the reader's read is the
// only copy of a large program. What a pipe does not take so is written.
void give_all(const void* data, std::size_t n) {
  struct stat st{};
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
    while (n > 0) {
      iovec piece{const_cast<std::uint8_t*>(p), n};
      const ssize_t w = ::vmsplice(STDOUT_FILENO, &piece, 1, 0);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  write_all(p, n);
}

void write_length(std::uint64_t n) {
  std::uint8_t header[8];
  for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
  write_all(header, 8);
}

// An answer's bytes: a program's answer in three parts, the program's
// bytes in the middle as the program builder wrote them (not copied into
// the message, nor the message into a string).
struct Body {
  std::string head;
  std::vector<std::uint8_t> program;
  std::string tail;

  Body(std::string bytes) : head(std::move(bytes)) {}  // NOLINT: a plain answer
  Body(std::string h, std::vector<std::uint8_t> p, std::string t)
      : head(std::move(h)), program(std::move(p)), tail(std::move(t)) {}
  std::size_t size() const { return head.size() + program.size() + tail.size(); }
  // Ends the answer: the process ends right after it.
  void write() const {
    write_all(head.data(), head.size());
    give_all(program.data(), program.size());
    write_all(tail.data(), tail.size());
  }
  std::string joined() const {
    std::string out = head;
    out.append(program.begin(), program.end());
    return out + tail;
  }
};

// A length-delimited field's key and length, as protobuf writes them.
std::string field_start(int number, std::uint64_t length) {
  std::string out(1, static_cast<char>(number << 3 | 2));
  for (; length >= 0x80; length >>= 7) out.push_back(static_cast<char>(length | 0x80));
  out.push_back(static_cast<char>(length));
  return out;
}

// Writes the answer the way the fault asks, then ends the process.
[[noreturn]] void answer(const Body& body, const Fault& f) {
  if (f.mode == "noise") write_all("stand-in compiler ready\n", 24);
  if (f.mode == "noise-zero") write_all("banner\0with zero\n", 17);
  if (f.mode == "empty") {
    write_length(0);
  } else if (f.mode == "truncated") {
    write_length(body.size() + 10);
    body.write();
  } else if (f.mode == "huge-length") {
    write_length(std::uint64_t{1} << 40);
    body.write();
  } else {
    write_length(body.size());
    body.write();
  }
  if (f.mode == "exit") std::_Exit(static_cast<int>(f.arg));
  if (f.mode == "signal") {
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
  }
  std::_Exit(0);
}

void record(std::span<const std::uint8_t> request, const oskavel_bridge::BridgeRequest& parsed) {
  const std::string dir = env_or("OSKAVEL_STANDIN_RECORD_DIR", "");
  if (dir.empty()) return;
  const std::string kind = parsed.has_compile() ? "compile" : "version";
  const std::string base = dir + "/" + std::to_string(::getpid()) + "-" + kind;
  std::ofstream(base + ".bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(request.data()),
             static_cast<std::streamsize>(request.size()));
  std::ofstream(base + ".txt") << parsed.DebugString();
}

// A helper process of the compiler's own that would outlive it (it keeps
// the compiler's standard streams, as a worker it started would); its pid
// goes to the record directory as "<pid>-helper.pid".
void start_helper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  const std::string dir = env_or("OSKAVEL_STANDIN_RECORD_DIR", "");
  if (pid > 0 && !dir.empty())
    std::ofstream(dir + "/" + std::to_string(pid) + "-helper.pid") << pid;
}

// A summary in the compact record layout: no hints, only the executable
// level's three counts.
std::string summary_bytes(std::uint64_t models) {
  std::string out(8, '\0');
  out.append(5, '\0');
  out.push_back('\1');
  for (std::uint64_t v : {models, std::uint64_t{0}, std::uint64_t{0}}) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  }
  return out;
}

// The compile log's lines on one placed model: the count of native nodes,
// then one line per ONNX operator and reason that sent nodes to sub-models,
// then one per kind of group kept whole in one sub-model, with why, then
// one per ONNX operator placed by a row whose results are within a bound
// of ONNX Runtime's (not exact), with the bound.
std::string placement_summary(int model, const platform_sim::bridge::PlacementReport& r) {
  std::string out = fmt::format(
      "oskavel-compiler-bridge: model {}: {} of {} nodes placed natively, {} sub-model(s)\n", model,
      r.native, r.nodes, r.sub_models);
  if (r.whole_model)
    out += fmt::format("oskavel-compiler-bridge: model {}: runs as one sub-model: {}\n", model,
                       *r.whole_model);
  for (const auto& [what, count] : r.sub_model_reasons)
    out += fmt::format("oskavel-compiler-bridge: model {}: {} to a sub-model ({} node(s)): {}\n",
                       model, what.first, count, what.second);
  for (const auto& [what, count] : r.kept_groups)
    out += fmt::format(
        "oskavel-compiler-bridge: model {}: {} group(s) around a {} kept whole in one sub-model "
        "({} node(s)): {}\n",
        model, count.first, what.first, count.second, what.second);
  for (const auto& [what, count] : r.bounded_rows)
    out += fmt::format(
        "oskavel-compiler-bridge: model {}: {} placed natively ({} node(s)) within a stated bound "
        "of ONNX Runtime's results: {}\n",
        model, what.first, count, what.second);
  return out;
}

// In the compile's child: where it tells the compiler which model it
// reads (4 bytes each), so that a crash can name the model.
int g_progress = -1;

void note_model(int index) {
  if (g_progress < 0) return;
  // Never blocking: with the pipe full, the earlier indexes are dropped.
  [[maybe_unused]] const ssize_t w = ::write(g_progress, &index, sizeof index);
}

// An InvalidModel answer with its reason, also written to the log.
std::string refusal(const oskavel_bridge::CompileSettings& s, const std::string& reason) {
  oskavel_bridge::CompileResponse response;
  response.set_error(kInvalidModel);
  response.set_reason(reason);
  if (s.has_log_path())
    std::ofstream(s.log_path()) << "oskavel-compiler-bridge: " << reason << "\n";
  return response.SerializeAsString();
}

// A varint at `at` of `bytes`, `at` moved past it; nothing where it runs
// past the end or past 64 bits.
std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> bytes, std::size_t& at) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
    const std::uint8_t b = bytes[at++];
    v |= std::uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
  return std::nullopt;
}

// A compile request's models, viewed where the request was read, and the
// request without them, for the protocol library to read the rest: it
// would copy the models' bytes, most of a large request's. Nothing for a
// request of another form than the runtime writes (one compile field whose
// own fields are length-delimited or varints), which is read whole.
struct SplitRequest {
  std::string rest;
  std::vector<std::string_view> models;
};

std::optional<SplitRequest> split_models(std::span<const std::uint8_t> request) {
  std::size_t at = 0;
  const auto key = read_varint(request, at);
  if (!key || *key != (2 << 3 | 2)) return std::nullopt;
  const auto length = read_varint(request, at);
  if (!length || *length != request.size() - at) return std::nullopt;
  SplitRequest out;
  std::string body;
  while (at < request.size()) {
    const std::size_t start = at;
    const auto field = read_varint(request, at);
    if (!field) return std::nullopt;
    if ((*field & 7) == 0) {
      if (!read_varint(request, at)) return std::nullopt;
    } else if ((*field & 7) == 2) {
      const auto n = read_varint(request, at);
      if (!n || *n > request.size() - at) return std::nullopt;
      if (*field >> 3 == 4) {
        out.models.emplace_back(reinterpret_cast<const char*>(request.data() + at), *n);
        at += *n;
        continue;
      }
      at += *n;
    } else {
      return std::nullopt;
    }
    body.append(reinterpret_cast<const char*>(request.data() + start), at - start);
  }
  out.rest = field_start(2, body.size()) + body;
  return out;
}

// `models` are the request's models, in order (`c` may hold them or not).
Body compile(const oskavel_bridge::Compile& c, std::span<const std::string_view> models,
             const Fault& f) {
  oskavel_bridge::CompileResponse response;
  if (f.mode == "error") {
    response.set_error(static_cast<std::int32_t>(f.arg));
    return response.SerializeAsString();
  }
  if (f.mode == "no-result") return response.SerializeAsString();

  const auto& s = c.settings();
  const npu_config::Config* chip = &npu_config::tamrel_preset();
  if (s.has_target_npu()) {
    chip = npu_config::Config::from_name(s.target_npu());
    if (chip == nullptr) {
      response.set_error(kInvalidNpuId);
      return response.SerializeAsString();
    }
  }
  if (models.empty()) {
    response.set_error(kEmptyInputs);
    return response.SerializeAsString();
  }
  auto refuse = [&](const std::string& reason) { return Body(refusal(s, reason)); };
  const auto strategy = platform_sim::bridge::strategy_from_environment();
  if (!strategy) return refuse(strategy.error());
  platform_sim::ProgramBuilder builder(*chip);
  builder.with_npu_step();
  auto* out = response.mutable_output();
  std::string dot = "digraph program {\n";
  std::string placement_lines;
  std::optional<std::string> unchecked;
  const platform_sim::bridge::SubModelCheck check = [&](const std::vector<std::uint8_t>& bytes) {
    return platform_sim::bridge::onnx_runtime_refusal(bytes, unchecked);
  };
  for (int i = 0; i < static_cast<int>(models.size()); ++i) {
    note_model(i);
    // A fault while model N is read, as the ONNX library's own would be.
    if (f.mode == "crash-reading" && f.arg == i) {
      ::signal(SIGSEGV, SIG_DFL);
      ::raise(SIGSEGV);
    }
    onnx::ModelProto inferred;
    const bool placed = *strategy == platform_sim::bridge::Strategy::Native;
    auto model = platform_sim::bridge::read_model(
        models[i], static_cast<std::size_t>(i), &inferred,
        s.has_batch_size() ? std::optional(s.batch_size()) : std::nullopt, !placed);
    if (!model) return refuse(model.error());
    if (placed && model->kind == platform_sim::ExternalModel::Kind::OnnxRuntime) {
      placement_lines += placement_summary(
          i, platform_sim::bridge::add_placed_model(builder, *model, inferred, check, models[i]));
      if (unchecked)
        placement_lines += fmt::format(
            "oskavel-compiler-bridge: model {}: sub-models not checked: ONNX Runtime could not "
            "be loaded ({})\n",
            i, *std::exchange(unchecked, std::nullopt));
    } else {
      // A TFLite model is never split, whatever the strategy.
      if (model->kind == platform_sim::ExternalModel::Kind::Tflite)
        placement_lines += fmt::format(
            "oskavel-compiler-bridge: model {}: runs whole as one TFLite sub-model\n", i);
      // Its bytes go into the program as they are; the rest is read below.
      builder.add_external_model(std::move(*model));
    }
    out->add_inputs(static_cast<std::uint32_t>(model->inputs.size()));
    out->add_outputs(static_cast<std::uint32_t>(model->outputs.size()));
    dot += "  \"" + model->name + "\";\n";
  }
  dot += "}\n";
  out->set_number_of_models(static_cast<std::uint32_t>(models.size()));
  std::optional<npu_ir::OskavelIr::Parts> program;
  if (f.mode == "bad-program") {
    out->set_output("not a program");
  } else if (f.mode == "not-executable") {
    const auto lir = npu_ir::OskavelIr::lir(builder.executable().low_level_ir).to_bytes();
    out->set_output(std::string(lir.begin(), lir.end()));
  } else {
    program = std::move(builder).to_parts();
  }
  out->set_compile_summary(f.mode == "bad-summary" ? std::string("\x05", 1)
                                                   : summary_bytes(models.size()));
  if (s.has_log_path()) {
    std::ofstream(s.log_path()) << "oskavel-compiler-bridge: compiled " << models.size()
                                << " model(s) for "
                                << (s.has_target_npu() ? s.target_npu() : "tamrel") << "\n"
                                << placement_lines;
  }
  if (s.has_option_3()) std::ofstream(s.option_3()) << dot;
  if (!program) return response.SerializeAsString();
  // The response's one field, its output (3): the program as its field 1
  // (its container's header, then the payload as it was encoded), then the
  // output's other fields.
  const std::string rest = out->SerializeAsString();
  const std::size_t program_size = program->header.size() + program->payload.size();
  const std::string program_start =
      field_start(1, program_size) + std::string(program->header.begin(), program->header.end());
  const std::uint64_t output_size = program_start.size() + program->payload.size() + rest.size();
  return Body(field_start(3, output_size) + program_start, std::move(program->payload), rest);
}

std::string signal_name(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? fmt::format("SIG{}", abbrev) : "an unknown signal";
}

// The compile, run in a child of the compiler's own: the ONNX library's
// inference, reading models its checks do not cover, can fault (it read
// through a null type, SIGSEGV, until model_reading.cpp guarded that case).
// A child that ends by a signal, or fails, refuses the compile with how it
// ended, so the compiler itself never ends by a signal. Without a fault to
// act out the child writes the answer itself, once its compile is done
// (a large model's program is not passed through a pipe to this process),
// and this process ends when the child has; with one the answer
// comes back through a pipe, for answer() to act the fault out.
Body compile_in_child(const oskavel_bridge::Compile& c, std::span<const std::string_view> models,
                      const Fault& f) {
  int fds[2], progress[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return compile(c, models, f);
  if (::pipe2(progress, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return compile(c, models, f);
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {fds[0], fds[1], progress[0], progress[1]}) ::close(fd);
    return compile(c, models, f);
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::close(progress[0]);
    g_progress = progress[1];
    const Body answer = compile(c, models, f);
    if (f.mode.empty()) {
      write_length(answer.size());
      answer.write();
      ::_exit(0);
    }
    const std::string body = answer.joined();
    const char* p = body.data();
    for (std::size_t left = body.size(); left > 0;) {
      const ssize_t w = ::write(fds[1], p, left);
      if (w <= 0) ::_exit(3);
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ::close(progress[1]);
  std::string body;
  char chunk[65536];
  for (;;) {
    const ssize_t r = ::read(fds[0], chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    body.append(chunk, static_cast<std::size_t>(r));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The last model the child began.
  std::optional<int> model;
  for (int index = 0; ::read(progress[0], &index, sizeof index) == sizeof index;) model = index;
  ::close(progress[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    if (f.mode.empty()) std::_Exit(0);
    return body;
  }
  const std::string end =
      WIFSIGNALED(status)
          ? fmt::format("ended by signal {} ({})", WTERMSIG(status), signal_name(WTERMSIG(status)))
          : fmt::format("exited with status {}", WEXITSTATUS(status));
  if (!model)
    return refusal(c.settings(),
                   fmt::format("the compile {} before it read a model; no program was made", end));
  return refusal(c.settings(), fmt::format("the compile of model {} {} (a fault of the ONNX "
                                           "library or of the compiler on it); no program was made",
                                           *model, end));
}

}  // namespace

// Requests from this size on are worth starting the program again for (see
// below); a smaller one, and every version query, is served by the first
// start, which is most of a small compile's time.
constexpr std::uint64_t kHugePagesFrom = std::uint64_t{32} << 20;
// The length of the request, read by the first start, for the second.
constexpr const char* kLengthVariable = "OSKAVEL_STANDIN_REQUEST_LENGTH";

// The program again, with glibc's malloc told to advise transparent huge
// pages for the memory it maps (a tunable read at start only): a large
// model's compile copies its bytes several times into fresh memory, and
// faulting each copy in 4 KiB at a time was most of its time. The request's
// length, already read from standard input, goes with it. Nothing when the
// tunable is set already or the program cannot be started again.
void start_again_with_huge_pages(char** argv, std::uint64_t length) {
  constexpr std::string_view kTunable = "glibc.malloc.hugetlb=1";
  const std::string tunables = env_or("GLIBC_TUNABLES", "");
  if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) return;
  const std::string value =
      tunables.empty() ? std::string(kTunable) : fmt::format("{}:{}", tunables, kTunable);
  if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  if (::setenv(kLengthVariable, std::to_string(length).c_str(), 1) == 0)
    ::execv("/proc/self/exe", argv);
  ::unsetenv(kLengthVariable);
  ::unsetenv("GLIBC_TUNABLES");
  if (!tunables.empty()) ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
}

// The request's length where the first start passed it on (and gone from
// the environment, which the compile's children inherit).
std::optional<std::uint64_t> length_passed_on() {
  const char* text = std::getenv(kLengthVariable);
  if (text == nullptr) return std::nullopt;
  const std::string digits = text;
  ::unsetenv(kLengthVariable);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

int main(int, char** argv) {
  // Set when this is the second start, for a large request (below).
  const std::optional<std::uint64_t> passed_on = length_passed_on();
  // A compile copies the model and its inferred form several times, each
  // copy a block that malloc mapped for itself (any block past 32 MiB, at
  // most its threshold), went back to the system when freed, and was
  // mapped, zeroed by the kernel and faulted in again for the next: most of
  // a large model's compile time was system time. Every block comes from
  // the heap, and freed memory stays with the process, which ends after
  // one request (its peak is higher for it).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  // Faults that act before the request is read.
  const Fault version_fault = fault_for(false);
  const Fault compile_fault = fault_for(true);
  // Which request comes is known only after reading it; the early faults
  // apply when either kind names them (in the first start only).
  auto early = [&](const char* mode) {
    return !passed_on && (version_fault.mode == mode || compile_fault.mode == mode);
  };
  if (early("stdin-unread")) return 0;
  if (early("early-write")) {
    const long long n = version_fault.mode == "early-write" ? version_fault.arg : compile_fault.arg;
    const std::string noise(static_cast<std::size_t>(n), 'x');
    write_all(noise.data(), noise.size());
  }

  std::uint64_t length = 0;
  if (passed_on) {
    length = *passed_on;
  } else {
    std::uint8_t header[8];
    if (!read_all(STDIN_FILENO, header, 8)) return 2;
    for (std::uint8_t b : header) length = (length << 8) | b;
    if (length >= kHugePagesFrom) start_again_with_huge_pages(argv, length);
  }
  // Left unfilled until read (a large model's bytes are not written twice).
  const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[length]);
  const std::span<const std::uint8_t> request(bytes.get(), length);
  if (!read_all(STDIN_FILENO, bytes.get(), length)) return 2;

  // A request the recorder keeps is read whole (its text lists the models).
  std::optional<SplitRequest> split;
  if (env_or("OSKAVEL_STANDIN_RECORD_DIR", "").empty()) split = split_models(request);
  const std::span<const std::uint8_t> read =
      split
          ? std::span(reinterpret_cast<const std::uint8_t*>(split->rest.data()), split->rest.size())
          : request;
  oskavel_bridge::BridgeRequest parsed;
  google::protobuf::io::ArrayInputStream input(read.data(), static_cast<int>(read.size()));
  google::protobuf::io::CodedInputStream coded(&input);
  coded.SetTotalBytesLimit(std::numeric_limits<int>::max());
  if (!parsed.ParseFromCodedStream(&coded)) return 2;
  const Fault& f = parsed.has_compile() ? compile_fault : version_fault;
  if (f.mode == "hang-with-helper") start_helper();
  record(request, parsed);
  if (f.mode == "hang" || f.mode == "hang-with-helper") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (f.mode == "undecodable") answer(std::string("\x0a\x05\x61", 3), f);

  // Ends without an answer, for the runtime's report of a compiler that
  // died: a line on standard error first, as a failing compiler writes one.
  if (f.mode == "crash" || f.mode == "quit") {
    std::fprintf(stderr, "oskavel-compiler-bridge: stopping without an answer (fault %s)\n",
                 f.mode.c_str());
    std::fflush(stderr);
    if (f.mode == "quit") std::_Exit(static_cast<int>(f.arg));
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
  }
  if (parsed.has_compile()) {
    std::vector<std::string_view> models;
    if (split) {
      models = std::move(split->models);
    } else {
      for (const std::string& m : parsed.compile().models()) models.emplace_back(m);
    }
    answer(compile_in_child(parsed.compile(), models, f), f);
  }
  oskavel_bridge::GetVersionResponse v;
  v.set_version(env_or("OSKAVEL_STANDIN_VERSION", "0.10.0"));
  v.set_git_revision(env_or("OSKAVEL_STANDIN_REVISION", "f8f05c8ea"));
  v.set_build_time(env_or("OSKAVEL_STANDIN_BUILD_TIME", "2026-01-01T00:00:00Z"));
  answer(v.SerializeAsString(), f);
}
