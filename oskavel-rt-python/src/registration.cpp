// The registration task: session options from the arguments, the compiler
// configuration's YAML, compile logs, device retries and the failure report.
#include <fmt/format.h>

#include "oskavel-rt-core/src/runtime/attempts.h"
#include "oskavel-rt-python/src/compile_log.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/runtime_api.h"
#include "oskavel-rt-python/src/shared_runtime.h"
#include "oskavel-rt-python/src/test_support.h"

namespace oskavel_rt_python {
namespace {

using oskavel_rt_core::RegisteredSession;

// Decides whether the YAML stands for "nothing given". An empty node list is tested first, because
// looking up the root needs at least one node. A mapping or sequence is not null, even when it has
// no entries.
bool is_null_document(const npu_config::yaml::Document& doc) {
  if (doc.nodes.empty()) return true;
  const auto& root = doc.node(doc.root);
  if (root.kind != npu_config::yaml::NodeKind::Scalar) return false;
  // An explicit null tag settles it whatever the text says. Without a tag, only a plain scalar can
  // be null: `~` is, while a quoted "null" is a string and stays a real document.
  if (root.tag == "tag:yaml.org,2002:null") return true;
  if (!root.tag.empty() || root.style != npu_config::yaml::ScalarStyle::Plain) return false;
  return root.text.empty() || root.text == "~" || root.text == "null" || root.text == "Null" ||
         root.text == "NULL";
}

// An empty optional means no configuration, which is distinct from the error result for text that
// does not parse.
PyResult<std::optional<oskavel_compiler::CompilerConfig>> parse_compiler_config(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = oskavel_compiler::CompilerConfig::from_yaml(*text);
  if (!parsed)
    return std::unexpected(runtime_error_to_pyerr(
        oskavel_rt_core::RuntimeErrorKind::from(oskavel_rt_core::DeviceAccessError::text(
            oskavel_rt_core::DeviceAccessError::Kind::CompilerError, parsed.error().to_string()))));
  // Tested only after parsing succeeded, so malformed text is an error rather than an absent
  // configuration.
  if (is_null_document(parsed->document())) return std::nullopt;
  return std::move(*parsed);
}

// What every attempt of one call is given, and where the failure report
// leaves its own failure.
struct Registration {
  oskavel_rt_core::SessionRequest request;
  oskavel_rt_core::AttemptHooks hooks;
  // Shared between the report hook, which writes it, and the task, which reads it once the
  // attempts are over. The hooks are moved away into the retry call, so the pointer kept here is
  // the task's only way to the text.
  std::shared_ptr<std::optional<std::string>> report_failure;
};

PyResult<Registration> prepare_registration(RegistrationArgs args) {
  // A planned text replaces the caller's own, so this has to come before the parse.
  if (auto planned = planned_compiler_config_text()) args.compiler_config = std::move(planned);
  auto config = TRY(parse_compiler_config(args.compiler_config));
  oskavel_rt_core::SessionRequest request{
      args.runtime,
      args.model,
      args.worker_num,
      args.batch_size ? std::optional(oskavel_rt_core::BatchConfig::static_size(*args.batch_size))
                      : std::nullopt,
      std::move(config),
      args.queue,
      args.input_queue_size,
      args.output_queue_size};
  // The report needs the compiler's version; when that fails, its error is
  // the call's.
  auto report_failure = std::make_shared<std::optional<std::string>>();
  oskavel_rt_core::AttemptHooks hooks{
      [] { return create_compiler_log_file(); },
      // How a compiler that gave no answer ended is in its compile log
      // already (whose path the report prints), not in the report.
      [report_failure](const std::optional<std::filesystem::path>& log, const std::string&) {
        auto reported = compilation_failure_report(log);
        // Only a failure is stored: a later report that succeeds leaves an earlier failure's text
        // in place.
        if (!reported) *report_failure = reported.error().to_string();
      },
      [] { return planned_missing_device(); }};
  return Registration{std::move(request), std::move(hooks), std::move(report_failure)};
}

// Picks what the caller sees, in this order: the registered value, the report's own failure, the
// registration error. If one attempt's report failed but a later attempt registered, the value
// wins and the stored text is dropped.
template <typename Value>
PyResult<Value> registration_outcome(
    std::expected<Value, oskavel_rt_core::RuntimeErrorKind> registered,
    const std::optional<std::string>& report_failure) {
  if (registered) return std::move(*registered);
  if (report_failure) return std::unexpected(PyErrValue(&oskavel_runtime_error, *report_failure));
  return std::unexpected(runtime_error_to_pyerr(registered.error()));
}

}  // namespace

asio::awaitable<PyResult<RegisteredSession>> create_queue_task(RegistrationArgs args) {
  auto prepared = prepare_registration(std::move(args));
  // An error in the options ends the task here, before any attempt is made.
  Registration r = CO_TRY(std::move(prepared));
  auto registered = co_await oskavel_rt_core::register_with_retry(
      oskavel_rt_core::steady_retry_clock(), std::move(r.hooks), std::move(r.request));
  // Only the hooks and the request were moved out of `r`, so its pointer is still valid after the
  // wait.
  co_return registration_outcome(std::move(registered), *r.report_failure);
}

asio::awaitable<PyResult<std::shared_ptr<CoreRunner>>> create_runner_task(RegistrationArgs args) {
  auto prepared = prepare_registration(std::move(args));
  Registration r = CO_TRY(std::move(prepared));
  // Differs from the queue task in handing over the shared executor; the options, hooks and choice
  // of error are the same.
  auto created = co_await oskavel_rt_core::create_runner_with_retry(
      oskavel_rt_core::steady_retry_clock(), std::move(r.hooks), std::move(r.request),
      shared_executor());
  co_return registration_outcome(std::move(created), *r.report_failure);
}

}  // namespace oskavel_rt_python
