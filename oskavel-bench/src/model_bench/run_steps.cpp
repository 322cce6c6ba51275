// The steps both workload runs take between their waits: the works' intake,
// the completions, the run's set-up and the shared waits. Each run's own
// steps are in latency_steps.cpp and throughput_steps.cpp.
#include "oskavel-bench/src/model_bench/run_steps.h"

#include <algorithm>
#include <variant>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench::run_steps {
namespace {

// The summary is formatted only for a log that takes it.
void log_summary(LoadgenThread& thread) {
  // The failure is asked for first, so the summary is dereferenced only where the thread reported
  // none.
  if (auto failed = thread.error()) {
    OSK_INFO(kModelBenchTarget, "the load generator ended: {}", failed->to_string());
  } else {
    OSK_INFO(kModelBenchTarget, "{}", *thread.join());
  }
}

// Whether a run may hold completions back from the load generator (see
// `Completions`).
bool may_hold_completions(const ModelBenchConfig& config) {
  // Pacing that cannot be read answers false here instead of failing; prepare_load asks for it
  // again and returns that error.
  const auto pacing = config.workload_config();
  return pacing && std::holds_alternative<NoLimit>(*pacing);
}

}  // namespace

bool abandoned(const RunControl& control) {
  return control.stop.stop_requested();
}

NextWorks take_queued(const oskavel_rt_core::channel::Receiver<WorkMessage>& rx,
                      WorkMessage& into) {
  // The readiness flag needs no lock: nothing queued costs no lock either.
  if (!rx.ready()) return NextWorks::Wait;
  // The flag is only a first look: the receive can still find nothing, which means waiting, not
  // the end. Any other error goes on to take_received and becomes End.
  auto queued = rx.try_recv();
  if (!queued && queued.error() == oskavel_rt_core::channel::RecvError::Empty)
    return NextWorks::Wait;
  return take_received(std::move(queued), into);
}

NextWorks take_received(std::expected<WorkMessage, oskavel_rt_core::channel::RecvError> received,
                        WorkMessage& into) {
  // Whatever the error, the run gets End and `into` keeps its former works.
  if (!received) return NextWorks::End;
  into = std::move(*received);
  return NextWorks::Taken;
}

// --- Completions ---

Completions::Completions(const Sender<CompletionMessage>& tx, bool hold, std::uint64_t ids)
    : tx_(tx), hold_(hold) {
  // 100 ids reserve 100 places and a million reserve 4096. Without holding nothing is reserved,
  // since send gives the buffer away each time.
  if (hold_) held_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(ids, kMostHeld)));
}

void Completions::add(std::span<const std::uint64_t> ids, bool ok) {
  // Every id of a batch carries the batch's one verdict. A single failure marks all that is held
  // as due, until the next send.
  for (std::uint64_t id : ids) held_.push_back({id, ok});
  if (!ok) failed_ = true;
}

void Completions::add(const WorkMessage& works, bool ok) {
  for (const Work& w : works) held_.push_back({w.id, ok});
  if (!ok) failed_ = true;
}

npu_utils::Result<void> Completions::offer(bool generator_gone) {
  // The limit is tested after a batch was added: with batches of 8, 511 of them (4088 ids) may
  // wait and the 512th brings 4096 and sends. A larger last batch can take the held count past the
  // limit.
  if (hold_ && !failed_ && held_.size() < kMostHeld && !generator_gone) return {};
  return send();
}

npu_utils::Result<void> Completions::send() {
  failed_ = false;
  // With nothing held the channel is not touched, so this succeeds even when the other end has
  // closed.
  if (held_.empty()) return {};
  // The exchange leaves an empty list ready for the next add. On a closed channel the completions
  // taken out are dropped, not put back.
  if (!tx_.try_send(std::exchange(held_, {}))) return npu_utils::fail(kSendClosed);
  return {};
}

// --- RunBase ---

RunBase::RunBase(const ModelBenchConfig& config, const RunControl& control)
    : control_(control),
      hold_(may_hold_completions(config)),
      registered_(std::make_shared<std::optional<Opened>>()) {}

RunBase::~RunBase() = default;

oskavel_rt_core::SessionOptions RunBase::take_options() {
  // Moved out of the set-up, which stays in place because runtime() still reads it.
  return std::move(setup_->options);
}

npu_utils::Error RunBase::registration_error() const {
  // Only for a registration that did not open: an empty slot means that it ended without leaving a
  // result, and error() may not be asked of one that holds a session.
  if (!*registered_) return npu_utils::Error(kCancelled);
  return npu_utils::Error((*registered_)->error().to_string());
}

LoadgenThread RunBase::take_thread() {
  LoadgenThread thread = std::move(*thread_);
  // Moving from an optional leaves it engaged, so the reset is what marks the thread as handed
  // over.
  thread_.reset();
  return thread;
}

npu_utils::Result<void> RunBase::prepare_load(const ModelBenchConfig& config,
                                              BenchWorkload workload) {
  const ExperimentConfig experiment = config.experiment_config();
  // An error returns here, before the load or the statistics are set.
  const WorkloadConfig pacing = TRY(config.workload_config());
  // Without a configured batch size the generator makes batches of one.
  load_ = Loadgen::create(experiment, pacing, std::nullopt, config.batch_size.value_or(1));
  stats_ = std::make_shared<BenchStats>(workload, config);
  return {};
}

npu_utils::Result<void> RunBase::prepare_runtime(const ModelBenchConfig& config) {
  auto setup = prepare(config, control_.stop);
  // The stop is looked at only after a failure, and then replaces the failure's own text. A
  // runtime created despite a late stop is kept.
  if (!setup && abandoned(control_)) return npu_utils::fail(kCancelled);
  if (!setup) return std::unexpected(setup.error());
  setup_.emplace(std::move(*setup));
  return {};
}

void RunBase::start_load() {
  // Needs opened() to be true: the three dereferences go through the shared pointer, the optional
  // and the expected to the variant. The lambda names its reference return type so that both
  // branches agree and the metadata is not copied.
  const auto& metadata = std::visit(
      [](const auto& opened) -> const oskavel_compiler::ModelMetadata& {
        if constexpr (std::is_same_v<std::decay_t<decltype(opened)>,
                                     oskavel_rt_core::RegisteredSession>)
          return oskavel_rt_core::session::model_metadata_at(opened, 0);
        else
          return opened->model_metadata();
      },
      ***registered_);
  std::vector<std::uint64_t> sizes;
  for (const auto* desc : metadata.inputs()) {
    if (desc == nullptr) npu_utils::invariant_failed("no entry found for key");
    sizes.push_back(desc->size());
  }
  // One size for each model input, in the model's order; the shortfall is passed on for the inputs
  // to apply.
  inputs_.emplace(sizes, control_.input_shortfall);
}

// --- the shared waits ---

asio::awaitable<void> finish_loadgen(LoadgenThread thread, bool stop) {
  // Asked before the wait, so that a generator with work left does not keep the run waiting for
  // all of it.
  if (stop) thread.stop();
  // Awaited, not joined on the blocking pool: the end needs no thread's
  // wake but the awaiting worker's.
  auto ending = thread.ended();
  co_await std::move(ending);
  // Logged only after the end was awaited, so the join in log_summary has no running thread to
  // wait for.
  log_summary(thread);
}

asio::awaitable<void> shut_down_runtime(oskavel_rt_core::Runtime runtime) {
  auto shutting = runtime.shutdown();
  const bool ok = co_await std::move(shutting);
  // A failed shutdown is only logged: the caller's result does not change.
  if (!ok) OSK_WARN(kModelBenchTarget, "Runtime shuts down abnormally");
}

}  // namespace oskavel_bench::run_steps

namespace oskavel_bench {

asio::awaitable<void> off_the_workers(std::move_only_function<void()> f) {
  auto* rt = oskavel_rt_core::async_runtime::AsyncRuntime::current();
  if (rt == nullptr) {
    // This blocks the calling thread until `f` returns, and the coroutine then ends without having
    // suspended.
    f();
    co_return;
  }
  auto running = rt->spawn_blocking(std::move(f));
  co_await std::move(running);
}

}  // namespace oskavel_bench
