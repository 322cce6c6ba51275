// Running the capture commands through the compiler bridge's child process.
#include "oskavel-bench/src/report/capture.h"

#include <cerrno>

#include "npu-utils/src/utf8.h"
#include "oskavel-bench/src/model_bench/bench_config.h"
#include "oskavel-compiler/src/bridge/child_process.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench {
namespace {

// Runs a command as a child process and turns its output into one trimmed string for a record
// field. Both entry points build an argument vector and pass it on with a name for the warnings;
// one goes through the shell, the other finds the program itself. A timeout counts as success with
// empty text, so a caller cannot tell it from a command that printed nothing.
npu_utils::Result<std::string> run_captured(std::vector<std::string> argv,
                                            std::chrono::milliseconds timeout,
                                            std::string_view what, std::stop_token stop) {
  auto out = oskavel_compiler::capture_child_output(argv, timeout, kCaptureLimit, std::move(stop));
  if (!out) return npu_utils::fail(out.error().to_string());
  if (out->timed_out) {
    OSK_WARN(kModelBenchTarget,
             "`{}` did not finish within {} s and was killed; its field is empty", what,
             timeout.count() / 1000);
    return std::string();
  }
  std::string& text = out->text;
  if (out->truncated)
    OSK_WARN(kModelBenchTarget, "the output of `{}` was cut at {} bytes", what, kCaptureLimit);
  // A cut may split a character: only whole characters are kept then.
  if (!npu_utils::is_valid_utf8(text) && !out->truncated)
    return npu_utils::fail("stream did not contain valid UTF-8");
  while (out->truncated && !text.empty() && !npu_utils::is_valid_utf8(text)) text.pop_back();
  // A fixed set keeps the trimming independent of the locale and, unlike std::isspace, takes
  // negative char values.
  const auto space = [](char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
  };
  // The kept text is [b, e): " ab\n" gives b = 1 and e = 3, so "ab". All-space text ends with b ==
  // e and an empty string.
  std::size_t b = 0, e = text.size();
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace

npu_utils::Result<std::string> capture_shell(std::string_view command,
                                             std::chrono::milliseconds timeout,
                                             std::stop_token stop) {
  return run_captured({"/bin/sh", "-c", std::string(command)}, timeout, command, std::move(stop));
}

npu_utils::Result<std::string> capture_program(std::string_view name,
                                               const std::vector<std::string>& args,
                                               std::chrono::milliseconds timeout,
                                               std::stop_token stop) {
  auto program = oskavel_compiler::find_program_on_path(name, std::nullopt);
  // A program missing from the path ends here, before any child is started.
  if (!program) return npu_utils::fail("{}: No such file or directory (os error {})", name, ENOENT);
  // The arguments reach the program as they are, with no shell to split them, so a path with
  // spaces needs no quoting.
  std::vector<std::string> argv = {*program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_captured(std::move(argv), timeout, name, std::move(stop));
}

}  // namespace oskavel_bench
