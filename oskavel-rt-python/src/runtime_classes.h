// The Python runtime classes as the module's other files reach them: the
// classes' getters and forms, the blocking creates, the contextful future,
// the close warning and the benchmark's timings. None of it needs the
// runtime core's types (runtime_api.h has those), so a file that includes
// only this header skips parsing the core's session headers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <pybind11/pybind11.h>

#include "npu-utils/src/error.h"
#include "oskavel-rt-python/src/call_context.h"
#include "oskavel-rt-python/src/work.h"

namespace oskavel_rt_python {

namespace py = pybind11;

// The logging set-up of the first runtime (or of a profile entered before
// it): once per process, its outcome kept for good.
const npu_utils::Result<bool>& init_logging_once();

// A `_ContextfulFuture` over the work: awaitable once, and usable directly
// as an asynchronous context manager of the value it resolves to.
py::object make_contextful_future(Work work);

// Which classes a call makes: the awaitable ones, the blocking ones, or the
// legacy session classes (subclasses of the blocking ones).
enum class Form : std::uint8_t { Async, Blocking, Legacy };

// The runtime classes of the awaitable or the blocking form (each made once).
py::object runtime_class(bool blocking);
py::object runner_class(bool blocking);
py::object submitter_class(bool blocking);
py::object receiver_class(bool blocking);

// The blocking create_runner / create_queue with a private runtime, making
// the classes of `form` (Blocking or Legacy).
py::object create_blocking(py::handle model, py::handle device, py::handle worker_num,
                           py::handle batch_size, py::handle input_queue_size,
                           py::handle output_queue_size, py::handle compiler_config, bool queue,
                           Form form);
// The `timeout` argument as a float; TypeError "argument 'timeout': must be
// real number, not {type}" for anything else.
double timeout_number(py::handle timeout);
std::optional<std::chrono::nanoseconds> timeout_arg(py::handle timeout);
// The legacy classes (registered once; their bases first).
py::object session_classes();

// Issues the class's "couldn't be closed in time" warning when `ok` is false
// (the lock must be held); None or the warning's exception.
PyOutcome warn_unless_closed(bool ok, const char* what, const CallerFrame& caller_frame);

// The core's run of `inputs` alone, `count` times, without Python around
// it (the benchmark's measure of the Python layer's share): nanoseconds per
// run. A blocking Runner sends and waits on this thread; an awaitable one
// awaits the core's run on the shared runtime.
py::list core_run_timings(py::handle runner, py::handle inputs, std::size_t count);
// ONNX Runtime's C Run of `model` (one intra-op thread, as sub-models run)
// on `inputs` (contiguous float32 arrays, one per model input), `count`
// times: nanoseconds per run, the values over the arrays made and the
// outputs released included. The benchmark's baseline.
py::list onnxruntime_run_timings(py::bytes model, py::list inputs, std::size_t count);

}  // namespace oskavel_rt_python
