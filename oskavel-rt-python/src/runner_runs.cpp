// How a run goes from Python to the core and back, in both forms: inputs
// checked with the lock held and copied without it (a blocking run borrows
// an array that lies as the model lays it out), the blocking run sent
// and waited for on the calling thread (lock released, signals checked),
// the awaitable run sent within the call when it is small and the queue has
// room (its answer completes the future where it is routed), else as work
// on the shared runtime; outputs wrapped without a copy.
#include <algorithm>
#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "oskavel-rt-core/src/async_runtime/run_queue.h"
#include "oskavel-rt-python/src/class_methods.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/runtime_api.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_rt_python {

PyOutcome outputs_to_tensors(std::vector<oskavel_rt_core::npu::HostBuffer> buffers,
                             const HostTensorDescs& descs) {
  auto triples = TRY(pair_outputs(std::move(buffers), descs));
  try {
    return PyRef::steal(to_pytensors(std::move(triples)).release().ptr());
  } catch (py::error_already_set& e) {
    e.restore();
    return std::unexpected(PyErrValue::fetch());
  }
}

namespace {

using oskavel_rt_core::npu::HostBuffer;
using oskavel_rt_core::session::RunnerRequests;
using RunResult = oskavel_rt_core::session::RunResult;

PyErrValue current_error() {
  return PyErrValue::fetch();
}

std::vector<HostBuffer> into_buffers(std::vector<PendingInput> pending) {
  std::vector<HostBuffer> out;
  out.reserve(pending.size());
  for (auto& p : pending) out.push_back(std::move(p).into_buffer());
  return out;
}

// The core answers each output once: a name asked for twice gets a copy.
std::pair<std::vector<std::string>, std::vector<std::size_t>> distinct_names(
    const std::vector<std::string>& names) {
  std::vector<std::string> unique;
  std::vector<std::size_t> positions;
  for (const auto& n : names) {
    auto it = std::find(unique.begin(), unique.end(), n);
    positions.push_back(static_cast<std::size_t>(it - unique.begin()));
    if (it == unique.end()) unique.push_back(n);
  }
  return {std::move(unique), std::move(positions)};
}

std::vector<HostBuffer> spread_outputs(std::vector<HostBuffer> outputs,
                                       const std::vector<std::size_t>& positions) {
  if (outputs.size() == positions.size()) return outputs;
  std::vector<std::size_t> last(outputs.size(), 0);
  for (std::size_t k = 0; k < positions.size(); ++k)
    if (positions[k] < outputs.size()) last[positions[k]] = k;
  std::vector<HostBuffer> spread;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const std::size_t p = positions[k];
    if (p >= outputs.size()) break;  // left to the count check
    spread.push_back(last[p] == k ? std::move(outputs[p]) : outputs[p].clone());
  }
  return spread;
}

// A deferred outcome: the error, or the outputs made into arrays on the
// loop's thread.
Finish failed(PyErrValue e) {
  return [e = std::move(e)]() mutable -> PyOutcome { return std::unexpected(std::move(e)); };
}
Finish outputs_later(std::vector<HostBuffer> buffers, HostTensorDescs outputs) {
  return [buffers = std::move(buffers), outputs = std::move(outputs)]() mutable {
    return outputs_to_tensors(std::move(buffers), outputs);
  };
}

DeferredWork run_work(std::shared_ptr<CoreRunner> core, PyResult<std::vector<PendingInput>> inputs,
                      HostTensorDescs outputs) {
  if (!inputs) co_return failed(std::move(inputs.error()));
  RunResult r = co_await core->run(into_buffers(std::move(*inputs)));
  if (!r) co_return failed(runtime_error_to_pyerr(r.error()));
  co_return outputs_later(std::move(*r), std::move(outputs));
}

DeferredWork run_with_work(std::shared_ptr<CoreRunner> core,
                           PyResult<std::vector<std::pair<PendingInput, std::string>>> inputs,
                           std::vector<std::string> names, HostTensorDescs outputs) {
  if (!inputs) co_return failed(std::move(inputs.error()));
  std::vector<std::pair<std::string, HostBuffer>> named;
  for (auto& [p, name] : *inputs) named.emplace_back(name, std::move(p).into_buffer());
  inputs->clear();
  auto [unique, positions] = distinct_names(names);
  RunResult r = co_await core->run_with(std::move(unique), std::move(named));
  if (!r) co_return failed(runtime_error_to_pyerr(r.error()));
  co_return outputs_later(spread_outputs(std::move(*r), positions), std::move(outputs));
}

// The answer of a run sent within the call, given to its future by the
// thread that completes the wait: the routing task's, or the caller's when
// the answer was there first. Nothing runs on the runtime for it between.
class AnswerWaiter final : public oskavel_rt_core::session::detail::AsyncWaiter {
 public:
  AnswerWaiter(std::weak_ptr<RunnerRequests> requests, std::uint64_t tag,
               std::weak_ptr<RunnerRequests::PendingRequest> slot, NativeFuture future,
               HostTensorDescs outputs, oskavel_telemetry::Span span)
      : requests_(std::move(requests)),
        tag_(tag),
        slot_(std::move(slot)),
        future_(std::move(future)),
        outputs_(std::move(outputs)),
        span_(std::move(span)) {}

  void complete(std::error_code ec) override {
    if (fired_.exchange(true, std::memory_order_acq_rel) || ec) return;
    {
      oskavel_telemetry::Span ended = std::move(span_);
    }
    auto requests = requests_.lock();
    auto slot = slot_.lock();
    if (!requests || !slot) return;  // abandoned: nobody waits
    RunResult r = requests->take_outputs(tag_, *slot);
    future_.complete(r ? outputs_later(std::move(*r), std::move(outputs_))
                       : failed(runtime_error_to_pyerr(r.error())));
  }

 private:
  std::weak_ptr<RunnerRequests> requests_;
  std::uint64_t tag_;
  std::weak_ptr<RunnerRequests::PendingRequest> slot_;
  NativeFuture future_;
  HostTensorDescs outputs_;
  oskavel_telemetry::Span span_;
  std::atomic<bool> fired_{false};
};

// A run whose queue was full: the core's run waits for room, in the run's
// span opened here (a run of its own would open a second: two inferences
// in a profile for one).
DeferredWork prepared_run_work(std::shared_ptr<CoreRunner> core, CoreRunner::Prepared prepared,
                               oskavel_telemetry::Span span, HostTensorDescs outputs) {
  RunResult r = co_await core->run_prepared(std::move(prepared), std::move(span));
  if (!r) co_return failed(runtime_error_to_pyerr(r.error()));
  co_return outputs_later(std::move(*r), std::move(outputs));
}

// The longest the loop's thread goes on taking the runtime's ready tasks
// for an awaited run (a task under way is not stopped).
constexpr std::chrono::microseconds kLoopHelp{500};

// Sends the run within the call when the request queue has room; its answer
// completes the future within the call when it is in by the end of the
// call's help, else where it is routed.
py::object run_sent_within_the_call(const RunnerValue& v, std::vector<PendingInput> inputs) {
  auto [future, loop] = loop_future();
  if (!future) throw py::error_already_set();
  // The future's completion (its link to the loop, the done callback that
  // cancels) is made only for a run not answered within the call. Making it
  // can only fail for memory: a run sent by then is withdrawn.
  auto completion = [&, loop = std::move(loop)](std::optional<std::uint64_t> sent_tag) mutable {
    auto c = NativeFuture::of(std::move(loop), future);
    if (!c) {
      if (sent_tag) v.core->remove_request(*sent_tag);
      throw py::error_already_set();
    }
    return std::move(*c);
  };
  auto result = py::reinterpret_borrow<py::object>(future.get());
  auto prepared = v.core->prepare(into_buffers(std::move(inputs)));
  if (!prepared) {
    completion(std::nullopt).complete(failed(runtime_error_to_pyerr(prepared.error())));
    return result;
  }
  // The span of the run, as for the other forms of it.
  auto span = OSK_INFO_SPAN("telemetry", "run",
                            (("name", oskavel_telemetry::StaticText("Inference")),
                             ("cat", oskavel_telemetry::StaticText("Runtime"))));
  const std::uint64_t tag = prepared->tag;
  std::weak_ptr<RunnerRequests::PendingRequest> slot = prepared->slot;
  // The loop's thread sends as a helper of the runtime's queue (the send
  // wakes no parked worker) and runs the run's steps that are ready; an
  // answer in by then completes the future here, without the hand-offs to
  // a worker and back.
  std::optional<oskavel_rt_core::async_runtime::RunQueue::Helper> helper;
  if (const auto& door = v.core->door()) helper.emplace(*door);
  auto sent = v.core->request_tx().try_send(std::move(prepared->request));
  if (sent && helper && *helper) {
    using PendingRequest = RunnerRequests::PendingRequest;
    bool answered = false;
    {
      GilRelease released;
      answered = helper->help_while_ready(prepared->slot->state, PendingRequest::Done,
                                          std::chrono::steady_clock::now() + kLoopHelp);
      helper.reset();
    }
    if (answered) {
      {
        oskavel_telemetry::Span ended = std::move(span);
      }
      RunResult r = v.core->requests()->take_outputs(tag, *prepared->slot);
      if (!set_outcome(future.get(),
                       r ? outputs_to_tensors(std::move(*r), v.outputs)
                         : PyOutcome(std::unexpected(runtime_error_to_pyerr(r.error())))))
        throw py::error_already_set();
      return result;
    }
  }
  helper.reset();
  if (!sent) {
    auto unsent = completion(tag);
    if (sent.error().reason != oskavel_rt_core::channel::SendFailure::Full) {
      v.core->remove_request(tag);
      unsent.complete(failed(runtime_error_to_pyerr(
          oskavel_rt_core::RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated))));
      return result;
    }
    prepared->request = std::move(sent.error().value);
    unsent.complete_with(
        prepared_run_work(v.core, std::move(*prepared), std::move(span), v.outputs));
    return result;
  }
  auto waiting = completion(tag);
  std::weak_ptr<RunnerRequests> requests = v.core->requests();
  auto waiter =
      std::make_shared<AnswerWaiter>(requests, tag, slot, waiting, v.outputs, std::move(span));
  waiting.set_abandon([requests, tag, slot, weak = std::weak_ptr<AnswerWaiter>(waiter)] {
    auto table = requests.lock();
    auto s = slot.lock();
    auto w = weak.lock();
    if (table && s && w && table->unpark(*s, w)) table->remove(tag);
  });
  v.core->requests()->park(*prepared->slot, std::move(waiter));
  return result;
}

// Names of `output_names` (a list of str) and their descriptions.
std::pair<std::vector<std::string>, HostTensorDescs> resolve_output_names(const RunnerValue& v,
                                                                          py::handle output_names) {
  std::vector<std::string> names;
  HostTensorDescs descs;
  for (auto item : py::reinterpret_borrow<py::list>(output_names)) {
    if (!PyUnicode_Check(item.ptr()))
      throw py::type_error(
          fmt::format("'{}' object cannot be converted to 'PyString'", type_name(item)));
    std::string name = utf8_text(item, "argument 'output_names': an item");
    auto found = v.outputs_by_name.find(name);
    if (found == v.outputs_by_name.end())
      throw py::value_error(
          fmt::format("tensor name not found: {} is not part of this model", name));
    descs.push_back(found->second);
    names.push_back(std::move(name));
  }
  return {std::move(names), std::move(descs)};
}

}  // namespace

void check_run_with_args(py::handle output_names, py::handle inputs) {
  if (!PyList_Check(output_names.ptr()))
    throw py::type_error(
        fmt::format("argument 'output_names': '{}' object cannot be converted to 'PyList'",
                    type_name(output_names)));
  if (!PyDict_Check(inputs.ptr()))
    throw py::type_error(fmt::format(
        "argument 'inputs': '{}' object cannot be converted to 'PyDict'", type_name(inputs)));
}

namespace {

// The wait between two looks at the signal handlers.
constexpr std::chrono::seconds kSignalTick{1};

// A blocking run's outputs, or the error the call raises.
using BlockingOutputs = PyResult<std::vector<HostBuffer>>;

BlockingOutputs raised_on_error(RunResult r) {
  if (!r) return std::unexpected(runtime_error_to_pyerr(r.error()));
  return std::move(*r);
}

// Waits for a run sent by a start that waited its first tick already, on
// this thread (lock released), running the signal handlers about once a
// second; a handler's error abandons the run.
BlockingOutputs wait_run(
    std::expected<oskavel_rt_core::session::PendingRun, RuntimeErrorKind> started) {
  if (!started) return std::unexpected(runtime_error_to_pyerr(started.error()));
  for (auto wait = std::chrono::nanoseconds::zero();; wait = kSignalTick) {
    if (std::optional<RunResult> done = started->wait_for(wait))
      return raised_on_error(std::move(*done));
    std::optional<PyErrValue> interrupted;
    {
      GilTakenBack taken;
      if (PyErr_CheckSignals() != 0) interrupted = PyErrValue::fetch();
    }
    if (interrupted) return std::unexpected(std::move(*interrupted));
  }
}

py::list finish_blocking(BlockingOutputs r, const HostTensorDescs& outputs) {
  drain_released();
  if (!r) throw_error(r.error());
  auto out = outputs_to_tensors(std::move(*r), outputs);
  if (!out) throw_error(out.error());
  return py::reinterpret_steal<py::list>(out->release());
}

// A conversion's error goes to the awaitable, not to the call.
template <typename Convert>
auto converted_quietly(Convert convert) -> PyResult<decltype(convert())> {
  try {
    return convert();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  }
  return std::unexpected(current_error());
}

}  // namespace

py::list run_blocking(const RunnerValue& v, py::handle inputs) {
  drain_released();
  require_runtime_threads();
  auto pending = from_pytensors(inputs, v.inputs);
  BlockingOutputs r;
  {
    GilRelease released;
    std::vector<HostBuffer> buffers;
    buffers.reserve(pending.size());
    for (auto& p : pending) buffers.push_back(p.lend_or_copy());
    // The span of the core's own blocking run: profiles see these runs too.
    auto span = OSK_INFO_SPAN("telemetry", "run",
                              (("name", oskavel_telemetry::StaticText("Inference")),
                               ("cat", oskavel_telemetry::StaticText("Runtime"))));
    r = wait_run(v.core->start_blocking(std::move(buffers), kSignalTick));
  }
  pending.clear();   // the arrays go back with the lock held, not through the queue
  drain_released();  // and those lent to the run, which let them go on its threads
  return finish_blocking(std::move(r), v.outputs);
}

py::list run_with_blocking(const RunnerValue& v, py::handle output_names, py::handle inputs) {
  drain_released();
  require_runtime_threads();
  check_run_with_args(output_names, inputs);
  auto named = from_named_pytensors(inputs, v.inputs_by_name);
  auto [names, descs] = resolve_output_names(v, output_names);
  BlockingOutputs r;
  {
    GilRelease released;
    std::vector<std::pair<std::string, HostBuffer>> buffers;
    buffers.reserve(named.size());
    for (auto& [p, name] : named) buffers.emplace_back(name, p.lend_or_copy());
    auto [unique, positions] = distinct_names(names);
    auto span = OSK_INFO_SPAN("telemetry", "run_with",
                              (("name", oskavel_telemetry::StaticText("Run_with")),
                               ("cat", oskavel_telemetry::StaticText("Runtime"))));
    r = wait_run(v.core->start_with_blocking(std::move(unique), std::move(buffers), kSignalTick));
    if (r) *r = spread_outputs(std::move(*r), positions);
  }
  named.clear();
  drain_released();
  return finish_blocking(std::move(r), descs);
}

py::object run_awaitable(const RunnerValue& v, const BorrowFlag& flag, py::handle inputs) {
  drain_released();
  require_runtime_threads();
  // Exclusive access for the conversion, which may run Python code (the
  // inputs' iteration, an __array__) that calls the runner again; it is
  // given back before the send, which may let the interpreter lock go to
  // help the runtime, so that other threads' calls do not fail meanwhile.
  auto converted = [&] {
    BorrowFlag::Exclusive held = flag.exclusive();
    return converted_quietly([&] { return from_pytensors(inputs, v.inputs); });
  }();
  if (converted && input_bytes(v.inputs) <= kCopiedOnTheLoop)
    return run_sent_within_the_call(v, std::move(*converted));
  return deferred_future(run_work(v.core, std::move(converted), v.outputs));
}

py::object run_with_awaitable(const RunnerValue& v, py::handle output_names, py::handle inputs) {
  drain_released();
  check_run_with_args(output_names, inputs);
  auto converted =
      converted_quietly([&] { return from_named_pytensors(inputs, v.inputs_by_name); });
  auto [names, descs] = resolve_output_names(v, output_names);
  return deferred_future(
      run_with_work(v.core, std::move(converted), std::move(names), std::move(descs)));
}

}  // namespace oskavel_rt_python
