// The core's share of a run, timed without Python: what the benchmark sets
// against Runner.run to show the Python layer's own cost.
#include <chrono>

#include "oskavel-rt-python/src/runtime_api.h"

namespace oskavel_rt_python {
namespace {

using Clock = std::chrono::steady_clock;
using oskavel_rt_core::session::RunResult;

std::int64_t nanoseconds_since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

std::vector<HostBuffer> copies(const std::vector<HostBuffer>& inputs) {
  std::vector<HostBuffer> out;
  out.reserve(inputs.size());
  for (const auto& b : inputs) out.push_back(b.clone());
  return out;
}

// Awaited runs one after another on the shared runtime, as the awaitable
// Runner.run makes them.
asio::awaitable<PyResult<std::vector<std::int64_t>>> awaited_runs(std::shared_ptr<CoreRunner> core,
                                                                  std::vector<HostBuffer> inputs,
                                                                  std::size_t count) {
  std::vector<std::int64_t> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto buffers = copies(inputs);
    const auto t0 = Clock::now();
    auto run = core->run(std::move(buffers));
    RunResult r = co_await std::move(run);
    out.push_back(nanoseconds_since(t0));
    if (!r) co_return std::unexpected(runtime_error_to_pyerr(r.error()));
  }
  co_return out;
}

[[noreturn]] void raise(const PyErrValue& e) {
  e.restore();
  throw py::error_already_set();
}

}  // namespace

py::list core_run_timings(py::handle runner, py::handle inputs, std::size_t count) {
  const RunnerValue* value = nullptr;
  bool awaited = false;
  if (py::isinstance<SyncRunnerObj>(runner)) {
    value = &runner.cast<const SyncRunnerObj&>().value;
  } else if (py::isinstance<AsyncRunnerObj>(runner)) {
    value = &runner.cast<const AsyncRunnerObj&>().value;
    awaited = true;
  } else {
    throw py::type_error("argument 'runner': expected a Runner");
  }
  std::vector<HostBuffer> buffers;
  for (auto& p : from_pytensors(inputs, value->inputs))
    buffers.push_back(std::move(p).into_buffer());
  std::shared_ptr<CoreRunner> core = value->core;
  std::vector<std::int64_t> samples;
  if (awaited) {
    auto r = block_on(awaited_runs(core, std::move(buffers), count));
    if (!r) raise(r.error());
    if (!*r) raise(r->error());
    samples = std::move(**r);
  } else {
    GilRelease released;
    samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto copied = copies(buffers);
      const auto t0 = Clock::now();
      auto started = core->start_blocking(std::move(copied));
      RunResult r = started ? started->wait() : RunResult(std::unexpected(started.error()));
      samples.push_back(nanoseconds_since(t0));
      if (!r) break;
    }
  }
  py::list out;
  for (auto ns : samples) out.append(py::int_(ns));
  return out;
}

}  // namespace oskavel_rt_python
