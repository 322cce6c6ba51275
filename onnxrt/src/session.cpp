// Environments, session options and sessions over the table.
#include "onnxrt/src/session.h"

#include <algorithm>
#include <array>

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/mutex.h"
#include "npu-utils/src/never_destroyed.h"
#include "npu-utils/src/thread_annotations.h"
#include "npu-utils/src/utf8.h"
#include "oskavel-telemetry/src/macros.h"

namespace onnxrt {
namespace {

// `NulError` at the first NUL byte of a text that is to cross as a C string.
Result<void> no_nul(std::string_view text) {
  if (auto at = text.find('\0'); at != std::string_view::npos) {
    return std::unexpected(Error::nul(at, std::string(text)));
  }
  return {};
}

// ONNX Runtime's default allocator; name queries of every session hold its
// mutex, so a name is copied and freed before the next one is asked for.
struct DefaultAllocator {
  npu_utils::Mutex mutex;
  c::OrtAllocator* allocator PT_GUARDED_BY(mutex) = nullptr;
};

DefaultAllocator& default_allocator() {
  static DefaultAllocator* instance = [] {
    auto* a = new DefaultAllocator;  // never released, like ONNX Runtime's own
    must_succeed(fn<c::GetAllocatorWithDefaultOptions>()(&a->allocator),
                 "GetAllocatorWithDefaultOptions");
    if (a->allocator == nullptr) {
      npu_utils::invariant_failed("GetAllocatorWithDefaultOptions returned no allocator");
    }
    return a;
  }();
  return *instance;
}

// Name `i` from the allocator `a`, whose lock the caller holds.
Result<std::string> name_locked(c::NameFn get, const c::OrtSession* session, std::size_t i,
                                DefaultAllocator& a) REQUIRES(a.mutex) {
  char* raw = nullptr;
  TRY(check_status(get(session, i, a.allocator, &raw)));
  if (raw == nullptr) npu_utils::invariant_failed("ONNX Runtime returned no name");
  std::string name(raw);
  a.allocator->Free(a.allocator, raw);  // freed on every path, before the check
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  if (auto bad = npu_utils::check_utf8(bytes))
    return std::unexpected(Error::utf8(bad->description()));
  return name;
}

Result<std::size_t> count(c::CountFn get, const c::OrtSession* session) {
  std::size_t n = 0;
  TRY(check_status(get(session, &n)));
  return n;
}

Result<std::string> one_name(c::NameFn get, const c::OrtSession* session, std::size_t i) {
  auto& a = default_allocator();
  npu_utils::MutexLock lock(a.mutex);
  return name_locked(get, session, i, a);
}

// The count and every name under one hold of the allocator's lock.
template <typename Count>
Result<std::vector<std::string>> all_names(const Count& get_count, c::NameFn get,
                                           const c::OrtSession* session) {
  auto& a = default_allocator();
  npu_utils::MutexLock lock(a.mutex);
  const std::size_t n = TRY(get_count());
  std::vector<std::string> names;
  names.reserve(n);
  for (std::size_t i = 0; i < n; ++i) names.push_back(TRY(name_locked(get, session, i, a)));
  return names;
}

// ONNX Runtime's own log lines go to the runtime's log, at its level, where
// its default logger would print them to standard error whatever the
// runtime's level (a failed sub-model run printed a line even with the log
// off).
oskavel_telemetry::Level log_level_of(c::OrtLoggingLevel severity) {
  using oskavel_telemetry::Level;
  switch (severity) {
    case c::ORT_LOGGING_LEVEL_VERBOSE:
      return Level::Trace;
    case c::ORT_LOGGING_LEVEL_INFO:
      return Level::Debug;
    case c::ORT_LOGGING_LEVEL_WARNING:
      return Level::Warn;
    default:
      return Level::Error;
  }
}

void forward_log(void*, c::OrtLoggingLevel severity, const char*, const char*,
                 const char* code_location, const char* message) noexcept {
  // Nothing may unwind into ONNX Runtime's frames: a line that cannot be
  // formatted (out of memory) is dropped.
  try {
    OSK_EVENT_AT(log_level_of(severity), "onnxruntime", (), "{} ({})",
                 message != nullptr ? message : "", code_location != nullptr ? code_location : "");
  } catch (const std::exception&) {
  }
}

}  // namespace

namespace {

// The process's one environment: the weak reference through which later
// callers share it, and the mutex held for its creation and its release.
struct LiveEnv {
  npu_utils::Mutex mutex;
  std::weak_ptr<OrtSharedEnv> env GUARDED_BY(mutex);
};
LiveEnv& live_env() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<LiveEnv> live;
  return live.get();
}

}  // namespace

Result<std::shared_ptr<OrtSharedEnv>> OrtSharedEnv::create(int logging_level,
                                                           std::string_view log_id) {
  TRY(no_nul(log_id));
  const std::string id(log_id);
  if (!ort_api()) return std::unexpected(ort_api().error());
  LiveEnv& live = live_env();
  npu_utils::MutexLock lock(live.mutex);
  if (auto shared = live.env.lock()) return shared;
  auto env = std::make_shared<OrtSharedEnv>();
  TRY(check_status(fn<c::CreateEnvWithCustomLogger>()(
      forward_log, nullptr, static_cast<c::OrtLoggingLevel>(logging_level), id.c_str(),
      env->handle_.out())));
  if (!env->handle_)
    npu_utils::invariant_failed("CreateEnvWithCustomLogger returned no environment");
  live.env = env;
  return env;
}

OrtSharedEnv::~OrtSharedEnv() {
  npu_utils::MutexLock lock(live_env().mutex);
  // Released here, under the lock (locals go before the lock does).
  Owned<c::OrtEnv, c::ReleaseEnv> releasing = std::move(handle_);
}

void OrtSharedEnv::disable_telemetry_events() {
  must_succeed(fn<c::DisableTelemetryEvents>()(handle_.get()), "DisableTelemetryEvents");
}

OrtSessionOptions OrtSessionOptions::create() {
  OrtSessionOptions o;
  must_succeed(fn<c::CreateSessionOptions>()(o.handle_.out()), "CreateSessionOptions");
  return o;
}

Result<void> OrtSessionOptions::set_intra_op_threads(int count) {
  return check_status(fn<c::SetIntraOpNumThreads>()(handle_.get(), count));
}

RunOptions RunOptions::create() {
  RunOptions o;
  must_succeed(fn<c::CreateRunOptions>()(o.handle_.out()), "CreateRunOptions");
  return o;
}

Result<void> RunOptions::set_log_severity(int level) {
  return check_status(fn<c::RunOptionsSetRunLogSeverityLevel>()(handle_.get(), level));
}

Result<OrtSession> OrtSession::from_bytes(std::shared_ptr<OrtSharedEnv> env,
                                          std::span<const std::byte> model,
                                          const OrtSessionOptions& options) {
  OrtSession s;
  {
    npu_utils::MutexLock lock(env->mutex_);
    TRY(check_status(fn<c::CreateSessionFromArray>()(env->get(), model.data(), model.size(),
                                                     options.get(), s.handle_.out())));
  }
  if (!s.handle_) npu_utils::invariant_failed("CreateSessionFromArray returned no session");
  s.env_ = std::move(env);
  return s;
}

Result<std::size_t> OrtSession::input_count() const {
  return count(fn<c::SessionGetInputCount>(), get());
}
Result<std::size_t> OrtSession::output_count() const {
  return count(fn<c::SessionGetOutputCount>(), get());
}
Result<std::size_t> OrtSession::overridable_initializer_count() const {
  return count(fn<c::SessionGetOverridableInitializerCount>(), get());
}
Result<std::string> OrtSession::input_name(std::size_t i) const {
  return one_name(fn<c::SessionGetInputName>(), get(), i);
}
Result<std::string> OrtSession::output_name(std::size_t i) const {
  return one_name(fn<c::SessionGetOutputName>(), get(), i);
}
Result<std::string> OrtSession::overridable_initializer_name(std::size_t i) const {
  return one_name(fn<c::SessionGetOverridableInitializerName>(), get(), i);
}
Result<std::vector<std::string>> OrtSession::input_names() const {
  return all_names([this] { return input_count(); }, fn<c::SessionGetInputName>(), get());
}
Result<std::vector<std::string>> OrtSession::output_names() const {
  return all_names([this] { return output_count(); }, fn<c::SessionGetOutputName>(), get());
}
Result<std::vector<std::string>> OrtSession::overridable_initializer_names() const {
  return all_names([this] { return overridable_initializer_count(); },
                   fn<c::SessionGetOverridableInitializerName>(), get());
}

Result<OrtTypeInfo> OrtSession::input_type_info(std::size_t i) const {
  c::OrtTypeInfo* info = nullptr;
  TRY(check_status(fn<c::SessionGetInputTypeInfo>()(get(), i, &info)));
  if (info == nullptr) npu_utils::invariant_failed("SessionGetInputTypeInfo returned no record");
  return OrtTypeInfo(info);
}

Result<OrtTypeInfo> OrtSession::output_type_info(std::size_t i) const {
  c::OrtTypeInfo* info = nullptr;
  TRY(check_status(fn<c::SessionGetOutputTypeInfo>()(get(), i, &info)));
  if (info == nullptr) npu_utils::invariant_failed("SessionGetOutputTypeInfo returned no record");
  return OrtTypeInfo(info);
}

Result<void> OrtSession::run(std::span<const char* const> input_names,
                             std::span<const OrtValue> inputs,
                             std::span<const char* const> output_names, std::span<OrtValue> outputs,
                             const RunOptions* options) const {
  if (input_names.size() != inputs.size() || output_names.size() != outputs.size()) {
    npu_utils::invariant_failed("ONNX Runtime run: names and values do not pair up");
  }
  // `OrtValue` holds exactly one handle, so the spans are the handle arrays.
  static_assert(sizeof(OrtValue) == sizeof(c::OrtValue*));
  return check_status(fn<c::Run>()(
      get(), options != nullptr ? options->get() : nullptr, input_names.data(),
      reinterpret_cast<const c::OrtValue* const*>(inputs.data()), inputs.size(),
      output_names.data(), output_names.size(), reinterpret_cast<c::OrtValue**>(outputs.data())));
}

namespace {

// A run names a few tensors: their pointers live on the stack up to this.
constexpr std::size_t kNamesInPlace = 8;

struct CStrings {
  std::array<const char*, kNamesInPlace> in_place;
  std::vector<const char*> more;
};

// The names as C strings, in `storage`. A std::string is NUL-terminated
// already; only an inner NUL is refused.
Result<std::span<const char* const>> to_c_strings(std::span<const std::string> names,
                                                  CStrings& storage) {
  const char** out = storage.in_place.data();
  if (names.size() > kNamesInPlace) {
    storage.more.resize(names.size());
    out = storage.more.data();
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    TRY(no_nul(names[i]));
    out[i] = names[i].c_str();
  }
  return std::span<const char* const>(out, names.size());
}

}  // namespace

Result<void> OrtSession::run_named(std::span<const std::string> input_names,
                                   std::span<const OrtValue> inputs,
                                   std::span<const std::string> output_names,
                                   std::span<OrtValue> outputs, const RunOptions* options) const {
  CStrings in_storage, out_storage;
  const auto in = TRY(to_c_strings(input_names, in_storage));
  const auto out = TRY(to_c_strings(output_names, out_storage));
  return run(in, inputs, out, outputs, options);
}

std::vector<std::size_t> graph_input_positions(std::span<const std::string> input_names,
                                               std::span<const std::string> initializer_names) {
  std::vector<std::size_t> positions;
  for (std::size_t position = 0; position < input_names.size(); ++position) {
    if (std::ranges::find(initializer_names, input_names[position]) == initializer_names.end())
      positions.push_back(position);
  }
  return positions;
}

Result<std::vector<std::string>> input_names_at(const OrtSession& session,
                                                std::span<const std::size_t> positions) {
  std::vector<std::string> names;
  names.reserve(positions.size());
  for (const std::size_t position : positions) names.push_back(TRY(session.input_name(position)));
  return names;
}

Result<std::vector<std::string>> session_input_names(const OrtSession& session) {
  const auto overridable = TRY(session.overridable_initializer_names());
  const auto names = TRY(session.input_names());
  std::vector<std::string> fed;
  for (const std::size_t position : graph_input_positions(names, overridable))
    fed.push_back(names[position]);
  return fed;
}

}  // namespace onnxrt
