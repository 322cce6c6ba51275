// The Python runtime classes' shared parts: runtime creation with the
// process's one-time set-ups, the bounded closes, the registration task,
// and the native values behind Runtime, Runner, Submitter and Receiver
// (the runtime core's types; what needs none of them is runtime_classes.h).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>
#include <asio/awaitable.hpp>

#include "oskavel-compiler/src/model/model_source.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-python/src/call_context.h"
#include "oskavel-rt-python/src/contexts.h"
#include "oskavel-rt-python/src/core.h"
#include "oskavel-rt-python/src/model.h"
#include "oskavel-rt-python/src/pyclass.h"
#include "oskavel-rt-python/src/pytensor.h"
#include "oskavel-rt-python/src/runtime_classes.h"
#include "oskavel-rt-python/src/work.h"

namespace oskavel_rt_python {

namespace py = pybind11;

// --- runtimes ---------------------------------------------------------------

// The logging set-up and trace output (once per process), the configuration
// with the device, and the core runtime started on the shared asynchronous
// runtime; waits with the interpreter lock released (the lock must be held).
PyResult<RuntimeHandle> create_runtime(const std::optional<std::string>& device);

// The value of a Runtime object (both forms).
struct RuntimeValue {
  RuntimeHandle runtime;
  std::shared_ptr<std::atomic<bool>> close_failure_flag =
      std::make_shared<std::atomic<bool>>(false);
};
struct AsyncRuntimeObj {
  RuntimeValue value;
  BorrowFlag flag;
};
struct SyncRuntimeObj {
  RuntimeValue value;
  BorrowFlag flag;
};

// Shuts the runtime down (bounded); then warns "Runtime couldn't be closed
// in time, skipping..." when it did not stop in time. With the flag set,
// only the intentional warning. None, or the warning turned into an error.
Work close_runtime_with_timeout(RuntimeHandle runtime,
                                std::shared_ptr<std::atomic<bool>> close_failure_flag,
                                CallerFrame caller_frame);
// `Runtime.close()`: the bounded shutdown; ends the trace output.
asio::awaitable<bool> runtime_close(RuntimeHandle runtime,
                                    std::shared_ptr<std::atomic<bool>> close_failure_flag);

// --- registration -----------------------------------------------------------

struct RegistrationArgs {
  RuntimeHandle runtime;
  std::optional<std::uint64_t> worker_num;
  std::optional<std::uint64_t> batch_size;
  std::optional<std::string> compiler_config;
  oskavel_compiler::ModelSource model;
  bool queue = false;
  std::optional<std::uint64_t> input_queue_size;
  std::optional<std::uint64_t> output_queue_size;
};

// Registers the model with device retries (about 0, 1 and 2 s), compile
// logs and the failure report.
asio::awaitable<PyResult<oskavel_rt_core::RegisteredSession>> create_queue_task(
    RegistrationArgs args);
// The same for a runner call: each attempt registers the model and builds
// the core runner on the shared runtime.
asio::awaitable<PyResult<std::shared_ptr<CoreRunner>>> create_runner_task(RegistrationArgs args);

// --- runners ----------------------------------------------------------------

struct RunnerValue {
  DescsByName inputs_by_name;
  DescsByName outputs_by_name;
  std::optional<RuntimeHandle> owned_runtime;
  std::shared_ptr<CoreRunner> core;
  HostTensorDescs inputs;
  HostTensorDescs outputs;
  std::shared_ptr<const ModelDescription> model;
};
struct AsyncRunnerObj {
  RunnerValue value;
  BorrowFlag flag;
};
struct SyncRunnerObj {
  RunnerValue value;
  BorrowFlag flag;
};
struct SessionObj : SyncRunnerObj {
  using Base = SyncRunnerObj;
  bool closed = false;
};

// The runner value of a core runner (its descriptions checked first); the
// runner is closed again when they are unusable.
asio::awaitable<PyResult<RunnerValue>> build_runner(std::shared_ptr<CoreRunner> core,
                                                    std::optional<RuntimeHandle> owned_runtime);
// The runner close: the session, then (when it ended in time) the runtime
// the runner owns, shut down; ends the trace output.
asio::awaitable<bool> close_runner_with_timeout(std::shared_ptr<CoreRunner> core,
                                                std::optional<RuntimeHandle> owned_runtime);
// Awaitable run: inputs checked now (a failure goes to the awaitable), the
// work on the shared runtime; an asyncio future. Checks the runner's
// exclusive access (`flag`) at the start.
py::object run_awaitable(const RunnerValue& v, const BorrowFlag& flag, py::handle inputs);
py::object run_with_awaitable(const RunnerValue& v, py::handle output_names, py::handle inputs);
// The argument errors of a run by name: `output_names` a list, `inputs` a
// dict.
void check_run_with_args(py::handle output_names, py::handle inputs);
// Blocking run on the calling thread (lock released, signals checked).
py::list run_blocking(const RunnerValue& v, py::handle inputs);
py::list run_with_blocking(const RunnerValue& v, py::handle output_names, py::handle inputs);

// --- queues -----------------------------------------------------------------

// Awaitable submits waiting on an event loop for room (submitter_class.cpp).
struct AsyncSubmits;
std::shared_ptr<AsyncSubmits> make_async_submits();

struct SubmitterValue {
  std::shared_ptr<CoreSubmitter> core;  // empty once the first close started
  struct CloseRecord {
    std::shared_ptr<oskavel_rt_core::channel::AsyncSemaphore> lock =
        std::make_shared<oskavel_rt_core::channel::AsyncSemaphore>(1);
    std::atomic<bool> result{false};
  };
  std::shared_ptr<CloseRecord> close_record = std::make_shared<CloseRecord>();
  HostTensorDescs inputs;
  std::shared_ptr<const ModelDescription> model;
  std::shared_ptr<Contexts> contexts;
  std::shared_ptr<AsyncSubmits> async_submits = make_async_submits();

  // The state of a queue's Submitter, taking the core's end: the
  // descriptions of the model's inputs, in its order, and the queue's
  // context table (shared with its receiver).
  static SubmitterValue from_core(std::shared_ptr<Contexts> contexts, CoreSubmitter core);
};

// Awaitable receives waiting on an event loop (receiving.cpp).
struct AsyncReceives;
std::shared_ptr<AsyncReceives> make_async_receives();

// A receiver's state: open (the core receiver, finished receives that were
// abandoned by their callers, the runtime it owns) or closed with the first
// close's result; behind an asynchronous lock (one receive or close at a
// time).
struct ReceiverState {
  std::shared_ptr<oskavel_rt_core::channel::AsyncSemaphore> lock =
      std::make_shared<oskavel_rt_core::channel::AsyncSemaphore>(1);
  std::optional<CoreReceiver> core;
  std::deque<oskavel_rt_core::session::RawRecvOutcome> stash;
  // Answers (results and errors) already made for callers that cancelled
  // before taking them (only touched with the interpreter lock held).
  struct Unclaimed {
    bool ok = true;
    PyRef value;  // the result, or the exception
  };
  std::deque<Unclaimed> unclaimed;
  // Answers taken from the queue by awaitable receives and not yet settled
  // on their futures (given to the caller or kept in `unclaimed`): the end
  // is reported only when none is on its way.
  std::atomic<int> unsettled{0};
  // Awaitable receives handed to the runtime and not yet ended: a receive
  // that finds one takes its turn behind it.
  std::atomic<int> receiving{0};
  std::optional<RuntimeHandle> owned_runtime;
  std::optional<bool> closed_result;
  std::shared_ptr<AsyncReceives> async_receives = make_async_receives();
};
struct ReceiverValue {
  HostTensorDescs outputs;
  std::shared_ptr<const ModelDescription> model;
  std::shared_ptr<Contexts> contexts;
  std::shared_ptr<ReceiverState> state;

  // The state of a queue's Receiver, taking the core's end and the runtime
  // made for this queue alone (none for a Runtime's method): the
  // descriptions of the model's outputs and the queue's context table.
  static ReceiverValue from_core_async(std::shared_ptr<Contexts> contexts, CoreReceiver core,
                                       std::optional<RuntimeHandle> owned_runtime);
  // The blocking form's state is the awaitable form's: its receives take
  // the same lock, so that a close never meets a receive half-way.
  static ReceiverValue from_core_blocking(std::shared_ptr<Contexts> contexts, CoreReceiver core,
                                          std::optional<RuntimeHandle> owned_runtime) {
    return from_core_async(std::move(contexts), std::move(core), std::move(owned_runtime));
  }
};

struct AsyncSubmitterObj {
  SubmitterValue value;
  BorrowFlag flag;
};
struct SyncSubmitterObj {
  SubmitterValue value;
  BorrowFlag flag;
};
struct AsyncReceiverObj {
  ReceiverValue value;
  BorrowFlag flag;
};
struct SyncReceiverObj {
  ReceiverValue value;
  BorrowFlag flag;
};
struct AsyncSessionObj : SyncSubmitterObj {
  using Base = SyncSubmitterObj;
  bool closed = false;
};
struct CompletionQueueObj : SyncReceiverObj {
  using Base = SyncReceiverObj;
  bool closed = false;
};

// The queue's two values for the objects of `form`, or the registration's
// error for a model whose descriptions fail the layout check (the session
// is closed again).
asio::awaitable<PyResult<std::pair<SubmitterValue, ReceiverValue>>> build_queue(
    oskavel_rt_core::RegisteredSession session, std::optional<RuntimeHandle> owned_runtime,
    Form form);
asio::awaitable<bool> close_submitter_with_timeout(
    SubmitterValue::CloseRecord* record, std::shared_ptr<SubmitterValue::CloseRecord> keep,
    std::shared_ptr<CoreSubmitter> core);
asio::awaitable<bool> close_receiver_with_timeout(std::shared_ptr<ReceiverState> state);

// One finished request as the receiver hands it on, or its failure.
struct Received {
  std::optional<std::uint64_t> tag;
  std::vector<oskavel_rt_core::npu::HostBuffer> outputs;
  std::optional<RuntimeErrorKind> error;
};
// The Python result of a receive (the lock must be held): (context,
// outputs), the failure as OskavelRuntimeError, or for the end of the
// queue (nullopt) "Receiver has been closed" unless `end_marker` asks for
// nothing (iteration's end).
PyOutcome received_to_python(const ReceiverValue& v, std::optional<Received> r, bool end_marker,
                             bool legacy);
// The outputs as arrays, paired in order with their descriptions (the lock
// must be held): a list, or the pairing's or the conversion's error. What a
// run gives and what a receive gives are converted alike.
PyOutcome outputs_to_tensors(std::vector<oskavel_rt_core::npu::HostBuffer> buffers,
                             const HostTensorDescs& descs);

// --- Python objects ---------------------------------------------------------

py::object make_runner_object(RunnerValue v, Form form);
py::object wrap_contextful_tuple(SubmitterValue s, ReceiverValue r, Form form);

// A blocking receive with the lock released; `legacy` gives TensorArrays.
// A closed queue fails with "Receiver has been closed".
py::object recv_blocking(const ReceiverValue& v, std::optional<std::chrono::nanoseconds> timeout,
                         bool legacy);
// The same without a time-out for iteration: a closed queue raises
// StopIteration.
py::object next_blocking(const ReceiverValue& v, bool legacy);

}  // namespace oskavel_rt_python
