// Environments and sessions: an environment shared by the sessions made in
// it, session options, a session from model bytes with its counts, names
// (copied out and handed back to ONNX Runtime's allocator), input type
// information and runs.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "npu-utils/src/mutex.h"
#include "onnxrt/src/handle.h"
#include "onnxrt/src/value.h"

namespace onnxrt {

// An environment with the mutex that serialises session creation in it.
// Sessions hold a reference, so the environment outlives each of them.
// ONNX Runtime keeps one environment per process: creating one while another
// is being released fails ("Only one instance of LoggingManager ..."), so
// creation and release are serialised process-wide and a live environment is
// shared.
class OrtSharedEnv {
 public:
  OrtSharedEnv() = default;
  ~OrtSharedEnv();
  OrtSharedEnv(const OrtSharedEnv&) = delete;
  OrtSharedEnv& operator=(const OrtSharedEnv&) = delete;

  // ONNX Runtime's environment with its logging level (2: warning), its lines
  // going to the runtime's log (target "onnxruntime"), and log
  // id; fails on a library that cannot be loaded and on a NUL in `log_id`.
  static Result<std::shared_ptr<OrtSharedEnv>> create(int logging_level, std::string_view log_id);
  void disable_telemetry_events();
  const c::OrtEnv* get() const { return handle_.get(); }

 private:
  friend class OrtSession;
  Owned<c::OrtEnv, c::ReleaseEnv> handle_;
  // Held for each session creation; guards no member.
  npu_utils::Mutex mutex_;
};

class OrtSessionOptions {
 public:
  static OrtSessionOptions create();
  // Threads of the pool that runs one operator; 0 lets ONNX Runtime choose
  // (one per physical core), 1 runs every operator on the calling thread.
  Result<void> set_intra_op_threads(int count);
  const c::OrtSessionOptions* get() const { return handle_.get(); }

 private:
  Owned<c::OrtSessionOptions, c::ReleaseSessionOptions> handle_;
};

// Options of one run; none are set by default.
class RunOptions {
 public:
  static RunOptions create();
  // The least severity of what the run logs (3: errors, 4: fatal only).
  Result<void> set_log_severity(int level);
  const c::OrtRunOptions* get() const { return handle_.get(); }

 private:
  Owned<c::OrtRunOptions, c::ReleaseRunOptions> handle_;
};

class OrtSession {
 public:
  static Result<OrtSession> from_bytes(std::shared_ptr<OrtSharedEnv> env,
                                       std::span<const std::byte> model,
                                       const OrtSessionOptions& options);

  Result<std::size_t> input_count() const;
  Result<std::size_t> output_count() const;
  Result<std::size_t> overridable_initializer_count() const;
  Result<std::string> input_name(std::size_t i) const;
  Result<std::string> output_name(std::size_t i) const;
  Result<std::string> overridable_initializer_name(std::size_t i) const;
  Result<std::vector<std::string>> input_names() const;
  Result<std::vector<std::string>> output_names() const;
  Result<std::vector<std::string>> overridable_initializer_names() const;
  Result<OrtTypeInfo> input_type_info(std::size_t i) const;
  Result<OrtTypeInfo> output_type_info(std::size_t i) const;

  // Runs with NUL-terminated names; fills the empty `outputs`, and writes
  // into those made over the caller's memory (their type and dimensions must
  // be what the run gives). Safe from several threads on one session. The
  // lists pair up (names with values).
  Result<void> run(std::span<const char* const> input_names, std::span<const OrtValue> inputs,
                   std::span<const char* const> output_names, std::span<OrtValue> outputs,
                   const RunOptions* options = nullptr) const;
  // The same with names as text: a NUL inside a name fails before running.
  Result<void> run_named(std::span<const std::string> input_names, std::span<const OrtValue> inputs,
                         std::span<const std::string> output_names, std::span<OrtValue> outputs,
                         const RunOptions* options = nullptr) const;

  c::OrtSession* get() const { return handle_.get(); }

 private:
  // Declared first: destroyed after the session it outlives.
  std::shared_ptr<OrtSharedEnv> env_;
  Owned<c::OrtSession, c::ReleaseSession> handle_;
};

// The positions of the inputs a caller feeds: those whose name equals no
// overridable initializer's name (byte for byte), ascending.
std::vector<std::size_t> graph_input_positions(std::span<const std::string> input_names,
                                               std::span<const std::string> initializer_names);

// The session's input name at each position, in list order, each queried on
// its own (the allocator lock is taken per name); the first failing query
// ends the list with its error.
Result<std::vector<std::string>> input_names_at(const OrtSession& session,
                                                std::span<const std::size_t> positions);

// The session's input names that are not overridable initializers, in
// input order: the names a caller feeds.
Result<std::vector<std::string>> session_input_names(const OrtSession& session);

}  // namespace onnxrt
