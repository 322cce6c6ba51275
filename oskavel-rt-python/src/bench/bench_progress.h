// The benchmark's awaitable as Python sees it: the run's future wrapped in
// one that, on the caller's event loop, redraws the progress display every
// 66 ms while the run is pending (tqdm on a terminal's standard error),
// clears it, and prints the report on standard output at the end; a
// cancelled run is awaited until it has stopped.
#pragma once

#include <pybind11/pybind11.h>

namespace oskavel_rt_python {

namespace py = pybind11;

// `inner`: the native run's future; `poll()` gives (done, total, last ids);
// `take_report()` the report text or None; `stopped()` whether the run has
// ended (a cancel is answered once it has). The lock must be held.
py::object bench_await(py::handle inner, py::object poll, py::object take_report,
                       py::object stopped);

}  // namespace oskavel_rt_python
