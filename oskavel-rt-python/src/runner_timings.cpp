// The core's share of a run, timed without Python: what the benchmark sets
// against Runner.run to show the Python layer's own cost; and ONNX
// Runtime's own C Run of the same model, the baseline the benchmark sets
// the runs against.
#include <chrono>

#include "onnxrt/src/session.h"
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
      auto started = core->start_blocking(std::move(copied), std::chrono::nanoseconds::max());
      RunResult r = started ? started->wait() : RunResult(std::unexpected(started.error()));
      samples.push_back(nanoseconds_since(t0));
      if (!r) break;
    }
  }
  py::list out;
  for (auto ns : samples) out.append(py::int_(ns));
  return out;
}

py::list onnxruntime_run_timings(py::bytes model, py::list inputs, std::size_t count) {
  auto fail = [](const auto& e) -> void { throw py::value_error(e.to_string()); };
  // The last model's session is kept for the next call: a fresh session's
  // first runs are slower (its arena grows, weights are packed), which
  // would weigh on short blocks of runs. Never destroyed: ONNX Runtime's
  // own state may be gone at exit. Guarded by the interpreter lock.
  struct Kept {
    std::string model;
    std::optional<onnxrt::OrtSession> session;
  };
  static Kept* const kept = new Kept;
  const std::string_view bytes = model;
  if (!kept->session || bytes != kept->model) {
    kept->session.reset();
    auto env = onnxrt::OrtSharedEnv::create(3, "");
    if (!env) fail(env.error());
    (*env)->disable_telemetry_events();
    // One thread, as the runtime's sub-models run.
    auto options = onnxrt::OrtSessionOptions::create();
    if (auto set = options.set_intra_op_threads(1); !set) fail(set.error());
    auto made = onnxrt::OrtSession::from_bytes(*env, std::as_bytes(std::span(bytes)), options);
    if (!made) fail(made.error());
    kept->session.emplace(std::move(*made));
    kept->model = bytes;
  }
  const onnxrt::OrtSession* session = &*kept->session;
  auto in_names = onnxrt::session_input_names(*session);
  if (!in_names) fail(in_names.error());
  auto out_names = session->output_names();
  if (!out_names) fail(out_names.error());
  if (in_names->size() != inputs.size())
    throw py::value_error("argument 'inputs': one array per model input");
  std::vector<py::buffer_info> arrays;
  std::vector<std::vector<std::int64_t>> dims;
  for (py::handle h : inputs) {
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(h).request();
    bool contiguous = info.format == py::format_descriptor<float>::format();
    for (py::ssize_t k = info.ndim, stride = sizeof(float); k-- > 0; stride *= info.shape[k])
      contiguous = contiguous && (info.shape[k] == 1 || info.strides[k] == stride);
    if (!contiguous) throw py::type_error("argument 'inputs': contiguous float32 arrays only");
    dims.emplace_back(info.shape.begin(), info.shape.end());
    arrays.push_back(std::move(info));
  }
  std::vector<const char*> in_ptrs, out_ptrs;
  for (const auto& n : *in_names) in_ptrs.push_back(n.c_str());
  for (const auto& n : *out_names) out_ptrs.push_back(n.c_str());
  const auto memory = onnxrt::OrtMemoryInfo::cpu();
  std::vector<std::int64_t> samples;
  samples.reserve(count);
  {
    GilRelease released;
    // Per run what a caller of the C API does: values over its memory, Run,
    // the outputs released.
    for (std::size_t i = 0; i < count; ++i) {
      const auto t0 = Clock::now();
      std::vector<onnxrt::OrtValue> in;
      in.reserve(arrays.size());
      for (std::size_t k = 0; k < arrays.size(); ++k)
        in.push_back(*onnxrt::OrtValue::over_bytes(
            memory, arrays[k].ptr, static_cast<std::size_t>(arrays[k].size) * sizeof(float),
            dims[k], onnxrt::ElementCode<float>::value));
      std::vector<onnxrt::OrtValue> out(out_ptrs.size());
      if (!session->run(in_ptrs, in, out_ptrs, out)) break;
      samples.push_back(nanoseconds_since(t0));
    }
  }
  if (samples.size() != count) throw py::value_error("ONNX Runtime's run failed");
  py::list out;
  for (auto ns : samples) out.append(py::int_(ns));
  return out;
}

}  // namespace oskavel_rt_python
