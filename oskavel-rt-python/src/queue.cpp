// The queue's native side: its Submitter and Receiver values built from a
// registered session, their bounded closes, and the pair of Python objects
// a queue call returns.
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/queue.h"
#include "oskavel-telemetry/src/trace_output.h"

namespace oskavel_rt_python {

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(asio::use_awaitable);
}

SubmitterValue SubmitterValue::from_core(std::shared_ptr<Contexts> contexts, CoreSubmitter core) {
  SubmitterValue s;
  s.model = ModelDescription::from(core.model_metadata());
  for (const auto& d : s.model->inputs) s.inputs.push_back(HostTensorDesc::from_desc(d));
  s.core = std::make_shared<CoreSubmitter>(std::move(core));
  s.contexts = std::move(contexts);
  return s;
}

ReceiverValue ReceiverValue::from_core_async(std::shared_ptr<Contexts> contexts, CoreReceiver core,
                                             std::optional<RuntimeHandle> owned_runtime) {
  ReceiverValue r;
  r.model = ModelDescription::from(core.model_metadata());
  for (const auto& d : r.model->outputs) r.outputs.push_back(HostTensorDesc::from_desc(d));
  r.contexts = std::move(contexts);
  r.state = std::make_shared<ReceiverState>();
  r.state->core.emplace(std::move(core));
  r.state->owned_runtime = std::move(owned_runtime);
  return r;
}

asio::awaitable<PyResult<std::pair<SubmitterValue, ReceiverValue>>> build_queue(
    oskavel_rt_core::RegisteredSession session, std::optional<RuntimeHandle> owned_runtime,
    Form form) {
  auto [submitter, receiver] = oskavel_rt_core::session::make_queue(std::move(session), 0);
  if (auto bad = check_model_layouts(*ModelDescription::from(submitter.model_metadata()))) {
    // A description the conversion cannot trust: the session goes again.
    co_await CoreSubmitter::close(std::move(submitter));
    co_await CoreReceiver::close(std::move(receiver));
    co_return std::unexpected(PyErrValue(&oskavel_runtime_error, std::move(*bad)));
  }
  // One new table per queue, for both of its ends.
  auto contexts = Contexts::create();
  SubmitterValue s = SubmitterValue::from_core(contexts, std::move(submitter));
  ReceiverValue r =
      form == Form::Async
          ? ReceiverValue::from_core_async(contexts, std::move(receiver), std::move(owned_runtime))
          : ReceiverValue::from_core_blocking(contexts, std::move(receiver),
                                              std::move(owned_runtime));
  co_return std::pair{std::move(s), std::move(r)};
}

asio::awaitable<bool> close_submitter_with_timeout(
    SubmitterValue::CloseRecord* record, std::shared_ptr<SubmitterValue::CloseRecord> keep,
    std::shared_ptr<CoreSubmitter> core) {
  co_await record->lock->acquire();
  LockHold hold{record->lock};
  if (core) {
    // A submit in flight holds a share until its request is handed over;
    // one waiting for room in a queue that nobody drains holds it for good,
    // so the wait has the close's bound too.
    const auto deadline = std::chrono::steady_clock::now() + oskavel_rt_core::close_timeout();
    while (core.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
      co_await sleep_for(std::chrono::milliseconds(1));
    if (core.use_count() > 1) {
      // Not closed in time: the last submit to end releases the submitter,
      // and with it the session's stream of requests.
      core.reset();
      record->result = false;
    } else {
      CoreSubmitter taken = std::move(*core);
      core.reset();
      record->result = co_await CoreSubmitter::close(std::move(taken));
    }
  }
  oskavel_telemetry::drop_profiler_output();
  (void)keep;
  co_return record->result.load();
}

asio::awaitable<bool> close_receiver_with_timeout(std::shared_ptr<ReceiverState> state) {
  // Receives waiting on a loop look again once the lock is given back, and
  // find the receiver closed.
  struct WakeWaiting {
    ReceiverState& st;
    ~WakeWaiting() { wake_waiting_receives(st); }
  } wake{*state};
  co_await state->lock->acquire();
  LockHold hold{state->lock};
  if (state->closed_result) co_return *state->closed_result;
  bool ok = true;
  if (state->core) {
    CoreReceiver taken = std::move(*state->core);
    state->core.reset();
    ok = co_await CoreReceiver::close(std::move(taken));
  }
  state->stash.clear();
  if (state->owned_runtime) {
    // The runtime made for this queue is shut down (then waited for).
    const bool stopped = co_await state->owned_runtime->shutdown();
    ok = ok && stopped;
    state->owned_runtime.reset();
  }
  state->closed_result = ok;
  co_return ok;
}

py::object wrap_contextful_tuple(SubmitterValue s, ReceiverValue r, Form form) {
  // The tuple classes are the module's own source and get a plain tuple:
  // either failing is a fault of the module, not of the caller's model.
  const ContextfulTypes* types = nullptr;
  try {
    types = &contextful_types();
  } catch (py::error_already_set&) {
    npu_utils::invariant_failed("Failed to initialize contextful types");
  }
  if (form == Form::Legacy) {
    session_classes();
    AsyncSessionObj sub;
    sub.value = std::move(s);
    CompletionQueueObj rec;
    rec.value = std::move(r);
    py::object a = py::cast(std::move(sub));
    return py::make_tuple(a, py::cast(std::move(rec)));
  }
  const bool blocking = form == Form::Blocking;
  submitter_class(blocking);
  receiver_class(blocking);
  py::object sub = blocking ? py::cast(SyncSubmitterObj{std::move(s), {}})
                            : py::cast(AsyncSubmitterObj{std::move(s), {}});
  py::object rec = blocking ? py::cast(SyncReceiverObj{std::move(r), {}})
                            : py::cast(AsyncReceiverObj{std::move(r), {}});
  py::tuple pair = py::make_tuple(sub, rec);
  try {
    return blocking ? types->tuple(pair) : types->atuple(pair);
  } catch (py::error_already_set&) {
    npu_utils::invariant_failed("Failed to wrap tuple");
  }
}

}  // namespace oskavel_rt_python
