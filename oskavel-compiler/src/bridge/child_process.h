// The compiler's child process: finding the program, its settings (search
// path, extra environment, time-outs), and one framed exchange with a fresh
// child that is always waited for; also the capture of another program's
// output under the same rules (own process group, time limit, reaped).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "npu-utils/src/mapped_bytes.h"
#include "npu-utils/src/setting.h"
#include "oskavel-compiler/src/bridge/bridge_error.h"

namespace oskavel_compiler {

inline constexpr std::string_view kCompilerProgram = "oskavel-compiler-bridge";

struct BridgeProcessSettings {
  // Folders searched for the program, ':'-separated; absent means `PATH`
  // as it is when a compile starts.
  std::optional<std::string> search_path;
  // Variables set for the child on top of the process's own environment and
  // `CLICOLOR_FORCE=1`; the process's environment itself never changes.
  std::vector<std::pair<std::string, std::string>> environment;
  // After these the child is killed and the exchange fails with `Io`.
  std::chrono::milliseconds version_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds compile_timeout = std::chrono::hours(1);
};

// The process-wide settings; tests scope-override them.
npu_utils::Setting<BridgeProcessSettings>& bridge_process_settings();

// The first executable regular file named `oskavel-compiler-bridge` in an
// absolute folder of the search path (empty and relative entries would run
// a file of the current folder, so they are passed over).
BridgeResult<std::string> find_compiler_program(const BridgeProcessSettings& settings);

// The first executable regular file `name` in an absolute folder of
// `search_path` (absent: `PATH`).
std::optional<std::string> find_program_on_path(std::string_view name,
                                                const std::optional<std::string>& search_path);

// What a captured child wrote on its standard output (at most the cap), and
// whether it was cut or outlived its time (then it was killed).
struct CapturedOutput {
  std::string text;
  bool truncated = false;
  bool timed_out = false;
};

// Runs `argv` (argv[0] the program's path, run directly) with standard input
// and standard error on /dev/null, as the leader of its own process group,
// and keeps at most `max_output` bytes of its standard output. Past
// `timeout` the group is killed; the child is always reaped. Its exit status
// is not looked at. Once `stop` is requested the group is killed (or no child
// starts) and the result is `Io` (Interrupted).
BridgeResult<CapturedOutput> capture_child_output(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds timeout,
                                                  std::size_t max_output,
                                                  std::stop_token stop = {});

// Starts `program`, writes `request` (its pieces one after the other)
// framed by its 8-byte big-endian length,
// closes the child's input, reads one framed response (skipping anything
// before its first zero byte) and waits for the child. Input and output move
// together, so a child may answer before it has read everything. A response
// longer than 2^31-1 bytes, or a child that does not exit with status 0, is
// `BadResponse`; past `timeout` the child is killed and the result is `Io`
// (TimedOut). Once `stop` is requested the child is killed (or none starts)
// and the result is `Io` (Interrupted). The child is killed as well when the
// process ends while it runs.
BridgeResult<npu_utils::MappedBytes> exchange_with_child(
    const std::string& program, std::span<const std::span<const std::uint8_t>> request,
    std::chrono::milliseconds timeout, const BridgeProcessSettings& settings,
    std::stop_token stop = {});

}  // namespace oskavel_compiler
