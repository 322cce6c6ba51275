// The runner: input checks, tags, sending, waiting (coroutines and plain
// threads), the routing task and the close.
#include "oskavel-rt-core/src/session/runner.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detail/throw_error.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/channel/select.h"
#include "oskavel-rt-core/src/runtime/close.h"
#include "oskavel-rt-core/src/session/context.h"
#include "oskavel-rt-core/src/session/log_target.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::session {

namespace {

RuntimeErrorKind error_of(RuntimeErrorKind::Kind kind) {
  return RuntimeErrorKind::unit(kind);
}

// Removes a request's entry unless its result was taken: an abandoned run
// (an error, a cancelled wait, a dropped coroutine) leaves nothing behind.
class EntryGuard {
 public:
  EntryGuard(std::shared_ptr<RunnerRequests> requests, std::uint64_t tag)
      : requests_(std::move(requests)), tag_(tag) {}
  EntryGuard(const EntryGuard&) = delete;
  EntryGuard& operator=(const EntryGuard&) = delete;
  ~EntryGuard() {
    if (requests_) requests_->remove(tag_);
  }
  void dismiss() { requests_.reset(); }

 private:
  std::shared_ptr<RunnerRequests> requests_;
  std::uint64_t tag_;
};

// One item of the output queue, matched to its request by the tag in its
// context. Nothing here may end the routing task.
void route(RunnerRequests& requests, driver::OutputItem item) {
  if (!item) {
    auto tag = ContextCodec<std::uint64_t>::decode(item.error().context.bytes());
    if (tag)
      requests.fail(*tag, item.error().error);
    else  // a failure without its request: every waiting run learns of it
      requests.fail_all(item.error().error, false);
    return;
  }
  auto tag = ContextCodec<std::uint64_t>::decode(item->context.bytes());
  if (!tag) {
    OSK_ERROR(kRunnerLogTarget, "an output event with a context of {} bytes matches no request",
              item->context.len());
    return;
  }
  requests.deliver(*tag, std::move(item->outputs), item->more);
}

// Drains what is queued now; false once the queue has closed.
bool drain(RunnerRequests& requests, const driver::OutputReceiver& output_rx) {
  for (;;) {
    // Nothing queued and a sender left (read without the channel's lock):
    // what the receive would find, without taking the lock the answering
    // side takes next.
    if (!output_rx.ready()) return true;
    auto item = output_rx.try_recv();
    if (!item) return item.error() != channel::RecvError::Disconnected;
    try {
      route(requests, std::move(*item));
    } catch (const std::exception& e) {
      OSK_ERROR(kRunnerLogTarget, "an output event could not be routed: {}", e.what());
    }
  }
}

// The routing task. It ends when the output queue closes or when the session
// has ended (every answer the session gave is queued by then); either way the
// runs still waiting can no longer be answered and fail.
struct SessionRunner {
  static asio::awaitable<void> run(std::shared_ptr<RunnerRequests> requests,
                                   driver::OutputReceiver output_rx,
                                   channel::Receiver<std::uint8_t> ended_rx);
};

asio::awaitable<void> SessionRunner::run(std::shared_ptr<RunnerRequests> requests,
                                         driver::OutputReceiver output_rx,
                                         channel::Receiver<std::uint8_t> ended_rx) {
  struct FailPending {
    RunnerRequests& requests;
    ~FailPending() {
      requests.fail_all(RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated), true);
    }
  } fail_pending{*requests};
  for (;;) {
    if (!drain(*requests, output_rx)) co_return;
    // The end is only ever the sender's going (nothing is sent on it): a
    // lock-free look first, as in drain.
    if (ended_rx.ready()) {
      auto ended = ended_rx.try_recv();
      if (!ended && ended.error() == channel::RecvError::Disconnected) {
        drain(*requests, output_rx);
        co_return;
      }
    }
    auto wait = channel::wait_any(output_rx, ended_rx);
    co_await std::move(wait);
  }
}

// Tells the routing task once the session has ended.
asio::awaitable<void> watch_termination(std::shared_ptr<channel::AsyncSemaphore> terminated,
                                        channel::Sender<std::uint8_t> ended_tx) {
  auto acquire = terminated->acquire(1);
  bool acquired = co_await std::move(acquire);
  if (acquired) terminated->add_permits(1);
  ended_tx.reset();
}

void log_escaped(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    OSK_ERROR(kRunnerLogTarget, "runner task ended with an error: {}", x.what());
  } catch (...) {
    OSK_ERROR(kRunnerLogTarget, "runner task ended with an unknown error");
  }
}

asio::awaitable<RunResult> run_body(std::shared_ptr<Runner> runner,
                                    std::expected<Runner::Prepared, RuntimeErrorKind> prepared,
                                    [[maybe_unused]] oskavel_telemetry::Span span) {
  Runner::Prepared ready = CO_TRY(std::move(prepared));
  std::uint64_t tag = ready.tag;
  RunnerRequests::PendingRequestPtr slot = std::move(ready.slot);
  std::shared_ptr<RunnerRequests> requests = runner->requests();
  EntryGuard guard(requests, tag);

  auto send = runner->request_tx().async_send(std::move(ready.request));
  auto sent = co_await std::move(send);
  if (!sent) {
    // A run cancelled while it waited for room sent nothing and ends as any
    // cancelled wait of a coroutine does; a closed queue is the session's end.
    if (sent.error().reason == channel::SendFailure::Cancelled)
      asio::detail::throw_error(asio::error::operation_aborted, "run");
    co_return std::unexpected(error_of(RuntimeErrorKind::Kind::SessionTerminated));
  }

  if (!RunnerRequests::is_done(*slot)) {
    auto wait = async_wait_done(requests, slot, asio::use_awaitable);
    co_await std::move(wait);
  }
  guard.dismiss();
  co_return requests->take_outputs(tag, *slot);
}

}  // namespace

// --- PendingRun ---

PendingRun::PendingRun(PendingRun&& other) noexcept
    : runner_(std::move(other.runner_)), tag_(other.tag_), slot_(std::move(other.slot_)) {}

PendingRun::~PendingRun() {
  if (runner_) runner_->remove_request(tag_);
}

namespace {

using Helper = async_runtime::RunQueue::Helper;

Helper::Outcome help_until_answered(Helper& helper, RunnerRequests::PendingRequest& slot,
                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  using PendingRequest = RunnerRequests::PendingRequest;
  return helper.help_until(slot.state, PendingRequest::Pending, PendingRequest::Parked,
                           PendingRequest::Done, deadline);
}

}  // namespace

bool PendingRun::await(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (RunnerRequests::is_done(*slot_)) return true;
  if (const auto& door = runner_->door()) {
    Helper helper(*door);
    if (!helper) {
      // A thread of the runtime waits as such a thread does: the steps its
      // task queued for after it (the request's receipt) go to another
      // worker, which would otherwise stay parked while this one blocks.
      door->before_blocking();
    } else {
      switch (help_until_answered(helper, *slot_, deadline)) {
        case Helper::Outcome::Done:
          return true;
        case Helper::Outcome::Deadline:
          return false;
        case Helper::Outcome::Stopped:
          break;  // the runtime stopped: waits as before
      }
    }
  }
  return RunnerRequests::wait_blocking(*slot_, deadline);
}

RunResult PendingRun::wait() {
  await(std::nullopt);
  auto runner = std::move(runner_);
  return runner->requests()->take_outputs(tag_, *slot_);
}

std::optional<RunResult> PendingRun::wait_for(std::chrono::nanoseconds timeout) {
  // Answered already (a start that waited its first wait): no clock read.
  if (!RunnerRequests::is_done(*slot_) && !await(std::chrono::steady_clock::now() + timeout))
    return std::nullopt;
  auto runner = std::move(runner_);
  return runner->requests()->take_outputs(tag_, *slot_);
}

// --- Runner ---

Runner::Runner(Parts parts, std::uint64_t model_index)
    : session_id_(parts.session_id),
      metadata_(std::move(parts.metadata)),
      model_index_(model_index),
      request_tx_(std::move(parts.request_tx)),
      output_tx_(std::move(parts.output_tx)),
      tensor_metas_(build_tensor_metas(*parts.model, parts.batch_config, model_index)),
      requests_(std::make_shared<RunnerRequests>()),
      termination_tx(std::move(parts.termination_tx)),
      terminated_(std::move(parts.terminated)) {}

std::shared_ptr<Runner> Runner::create(Parts parts, std::uint64_t model_index,
                                       asio::any_io_executor executor) {
  if (!parts.terminated || !parts.model)
    npu_utils::invariant_failed("a runner needs its session's model and termination signal");
  driver::OutputReceiver output_rx = std::move(parts.output_rx);
  auto runner = std::make_shared<Runner>(std::move(parts), model_index);
  if (const auto* own = async_runtime::RunQueue::Executor::held_by(executor))
    runner->door_ = own->queue().door();
  auto [ended_tx, ended_rx] = channel::bounded<std::uint8_t>(1);
  asio::co_spawn(executor, watch_termination(runner->terminated_, std::move(ended_tx)),
                 log_escaped);
  asio::co_spawn(executor,
                 SessionRunner::run(runner->requests_, std::move(output_rx), std::move(ended_rx)),
                 log_escaped);
  return runner;
}

std::shared_ptr<Runner> Runner::create(RegisteredSession session, std::uint64_t model_index,
                                       asio::any_io_executor executor) {
  return create(runner_parts(std::move(session), model_index), model_index, std::move(executor));
}

std::shared_ptr<Runner> Runner::create(RegisteredSession session, std::uint64_t model_index) {
  auto* current = async_runtime::AsyncRuntime::current();
  if (!current) npu_utils::invariant_failed("a runner needs a current asynchronous runtime");
  return create(std::move(session), model_index, current->executor());
}

std::expected<Runner::Entered, RuntimeErrorKind> Runner::new_request(std::size_t count_hint) {
  std::uint64_t tag = next_tag.fetch_add(1, std::memory_order_relaxed);
  return Entered{tag, TRY(requests_->insert(tag, count_hint))};
}

void Runner::remove_request(std::uint64_t tag) {
  requests_->remove(tag);
}

std::expected<Runner::Prepared, RuntimeErrorKind> Runner::enter(
    std::vector<std::pair<std::uint32_t, npu::HostBuffer>> inputs,
    std::optional<std::vector<std::uint32_t>> output_selection) {
  auto entered = TRY(new_request(inputs.size()));
  const std::uint64_t tag = entered.tag;
  driver::InferenceRequest request;
  request.output_selection = std::move(output_selection);
  request.model_index = model_index_;
  request.context = ContextCodec<std::uint64_t>::encode(tag);
  request.inputs = std::move(inputs);
  request.reply_tx = output_tx_;
  request.in_flight = async_runtime::InFlight::begin();
  return Prepared{tag, std::move(entered.slot), std::move(request)};
}

std::expected<Runner::Prepared, RuntimeErrorKind> Runner::prepare(
    std::vector<npu::HostBuffer> inputs) {
  if (inputs.size() != tensor_metas_.size())
    return std::unexpected(error_of(RuntimeErrorKind::Kind::BadInputTensorSize));
  std::vector<std::pair<std::uint32_t, npu::HostBuffer>> pairs;
  pairs.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].len() != tensor_metas_[i].buffer_size)
      return std::unexpected(error_of(RuntimeErrorKind::Kind::BadInputTensorSize));
    pairs.emplace_back(tensor_metas_[i].index, std::move(inputs[i]));
  }
  return enter(std::move(pairs), std::nullopt);
}

std::expected<Runner::Prepared, RuntimeErrorKind> Runner::prepare_with(
    std::vector<std::string> output_names,
    std::vector<std::pair<std::string, npu::HostBuffer>> inputs) {
  // Each input names a model input once and has its tensor's exact size (a
  // device must never read past a short buffer); they go in tensor-index
  // order, whatever order they were given in.
  std::vector<std::pair<std::uint32_t, npu::HostBuffer>> pairs;
  pairs.reserve(inputs.size());
  std::vector<bool> seen(tensor_metas_.size(), false);
  bool bad_size = false;
  for (auto& [name, buffer] : inputs) {
    auto found = metadata_.inputs_by_name.find(name);
    if (found == metadata_.inputs_by_name.end())
      return std::unexpected(
          RuntimeErrorKind::with_text(RuntimeErrorKind::Kind::NamedTensorNotFound, name));
    std::size_t position = found->second.second;
    if (position >= tensor_metas_.size() || seen[position] ||
        buffer.len() != tensor_metas_[position].buffer_size)
      bad_size = true;
    else
      seen[position] = true;
    std::uint32_t index = position < tensor_metas_.size()
                              ? tensor_metas_[position].index
                              : static_cast<std::uint32_t>(found->second.first);
    pairs.emplace_back(index, std::move(buffer));
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint32_t> selection;
  selection.reserve(output_names.size());
  for (const std::string& name : output_names) {
    auto found = metadata_.outputs_by_name.find(name);
    if (found == metadata_.outputs_by_name.end())
      return std::unexpected(
          RuntimeErrorKind::with_text(RuntimeErrorKind::Kind::NamedTensorNotFound, name));
    selection.push_back(static_cast<std::uint32_t>(found->second.first));
  }
  if (bad_size || pairs.size() != tensor_metas_.size())
    return std::unexpected(error_of(RuntimeErrorKind::Kind::BadInputTensorSize));
  return enter(std::move(pairs), std::move(selection));
}

asio::awaitable<RunResult> Runner::run(std::vector<npu::HostBuffer> inputs) {
  auto span = OSK_INFO_SPAN("telemetry", "run",
                            (("name", oskavel_telemetry::StaticText("Inference")),
                             ("cat", oskavel_telemetry::StaticText("Runtime"))));
  return run_body(shared_from_this(), prepare(std::move(inputs)), std::move(span));
}

asio::awaitable<RunResult> Runner::run_prepared(Prepared prepared, oskavel_telemetry::Span span) {
  return run_body(shared_from_this(), std::move(prepared), std::move(span));
}

asio::awaitable<RunResult> Runner::run_with(
    std::vector<std::string> output_names,
    std::vector<std::pair<std::string, npu::HostBuffer>> inputs) {
  auto span = OSK_INFO_SPAN("telemetry", "run_with",
                            (("name", oskavel_telemetry::StaticText("Run_with")),
                             ("cat", oskavel_telemetry::StaticText("Runtime"))));
  return run_body(shared_from_this(), prepare_with(std::move(output_names), std::move(inputs)),
                  std::move(span));
}

Runner::FirstWait Runner::FirstWait::of(std::chrono::nanoseconds wait) {
  if (wait <= std::chrono::nanoseconds::zero()) return {};
  const auto now = std::chrono::steady_clock::now();
  if (wait >= std::chrono::steady_clock::time_point::max() - now) return {true, std::nullopt};
  return {true, now + wait};
}

std::expected<PendingRun, RuntimeErrorKind> Runner::send_blocking(Prepared prepared,
                                                                  FirstWait first) {
  PendingRun pending(shared_from_this(), prepared.tag, std::move(prepared.slot));
  if (first.waits && door_) {
    Helper helper(*door_);
    if (helper) {
      auto sent = request_tx_.try_send(std::move(prepared.request));
      if (sent) {
        // A stopped runtime leaves the rest of the wait to the caller's.
        (void)help_until_answered(helper, *pending.slot_, first.until);
        return pending;
      }
      if (sent.error().reason != channel::SendFailure::Full)
        return std::unexpected(error_of(RuntimeErrorKind::Kind::SessionTerminated));
      // A full queue: the send waits for room below, without counting as
      // searching meanwhile (a waker would leave the queue to it).
      prepared.request = std::move(sent.error().value);
    }
  }
  // The send may wait for room: what a task of the runtime queued before it
  // must not wait with it.
  if (door_) door_->before_blocking();
  if (!request_tx_.send(std::move(prepared.request)))
    return std::unexpected(error_of(RuntimeErrorKind::Kind::SessionTerminated));
  if (first.waits) (void)pending.await(first.until);
  return pending;
}

std::expected<PendingRun, RuntimeErrorKind> Runner::start_blocking(
    std::vector<npu::HostBuffer> inputs) {
  return start_blocking(std::move(inputs), std::chrono::nanoseconds::zero());
}

std::expected<PendingRun, RuntimeErrorKind> Runner::start_with_blocking(
    std::vector<std::string> output_names,
    std::vector<std::pair<std::string, npu::HostBuffer>> inputs) {
  return start_with_blocking(std::move(output_names), std::move(inputs),
                             std::chrono::nanoseconds::zero());
}

std::expected<PendingRun, RuntimeErrorKind> Runner::start_blocking(
    std::vector<npu::HostBuffer> inputs, std::chrono::nanoseconds first_wait) {
  return send_blocking(TRY(prepare(std::move(inputs))), FirstWait::of(first_wait));
}

std::expected<PendingRun, RuntimeErrorKind> Runner::start_with_blocking(
    std::vector<std::string> output_names,
    std::vector<std::pair<std::string, npu::HostBuffer>> inputs,
    std::chrono::nanoseconds first_wait) {
  return send_blocking(TRY(prepare_with(std::move(output_names), std::move(inputs))),
                       FirstWait::of(first_wait));
}

RunResult Runner::run_blocking(std::vector<npu::HostBuffer> inputs) {
  auto span = OSK_INFO_SPAN("telemetry", "run",
                            (("name", oskavel_telemetry::StaticText("Inference")),
                             ("cat", oskavel_telemetry::StaticText("Runtime"))));
  return TRY(start_blocking(std::move(inputs), std::chrono::nanoseconds::max())).wait();
}

RunResult Runner::run_with_blocking(std::vector<std::string> output_names,
                                    std::vector<std::pair<std::string, npu::HostBuffer>> inputs) {
  auto span = OSK_INFO_SPAN("telemetry", "run_with",
                            (("name", oskavel_telemetry::StaticText("Run_with")),
                             ("cat", oskavel_telemetry::StaticText("Runtime"))));
  return TRY(start_with_blocking(std::move(output_names), std::move(inputs),
                                 std::chrono::nanoseconds::max()))
      .wait();
}

std::pair<driver::ShutdownSender, std::shared_ptr<channel::AsyncSemaphore>> Runner::clone_handles()
    const {
  return {termination_tx, terminated_};
}

asio::awaitable<bool> Runner::close() {
  auto [tx, terminated] = clone_handles();
  return close_session(std::move(tx), std::move(terminated));
}

}  // namespace oskavel_rt_core::session
