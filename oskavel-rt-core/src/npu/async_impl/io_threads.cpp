// I/O thread bodies and the output read shared with the single-thread build.
#include "oskavel-rt-core/src/npu/async_impl/io_threads.h"

#include <sched.h>

#include <chrono>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/async_impl/log_target.h"
#include "oskavel-telemetry/src/thread_info.h"

namespace oskavel_rt_core::npu {
namespace {

std::uint64_t micros_since(std::chrono::steady_clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t)
          .count());
}

void answer(const EventSender& events, NpuEvent event) {
  if (!events.send(std::move(event)))
    // The run is gone: nobody is left to answer, and the thread serves on
    // (ending it would leave the device's queue with fewer threads, and
    // after io_thread_num such runs with none).
    rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
}

IoBatchArray one(TensorIndex i) {
  IoBatchArray a;
  a.push(i);
  return a;
}

// Writes one tensor of a request and answers it. On failure answers it and
// `rest` (the request's tensors not yet copied) failed, and returns false.
bool write_tensor(const RawNpu& npu, IoWriteRequestTensor& w,
                  std::span<const IoWriteRequestTensor> rest, const EventSender& events,
                  const std::string& name) {
  // The clock is read for the trace line only.
  const bool trace = rt_log_enabled(LogLevel::Trace, kThreadedLogTarget);
  auto start = trace ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  auto r = npu.write_to_dram(w.src.bytes, w.dest);
  if (!r) {
    std::string text = fmt::format("failed to write to DRAM (addr: {:#x}, tensor: {}): {}", w.dest,
                                   w.tensor_idx, npu_utils::debug(r.error()));
    rt_logf(LogLevel::Error, kThreadedLogTarget, "ThreadIO causes a fatal error: {}", text);
    // This tensor and those not yet copied are answered with the failure.
    IoBatchArray failed = one(w.tensor_idx);
    for (const auto& later : rest) failed.push(later.tensor_idx);
    answer(events, NpuEvent::failed(failed, text));
    return false;
  }
  if (trace)
    rt_logf(LogLevel::Trace, kThreadedLogTarget, "[{}] Write {} B (elapsed: {} us)", name,
            w.src.bytes.size(), micros_since(start));
  // The source goes before the answer: a run that ends on it finds the
  // storage (a caller's lent array) let go already.
  w.src.owned.reset();
  answer(events, NpuEvent::ready(TensorPlacement::NpuDram, one(w.tensor_idx)));
  return true;
}

// Reads a batch of outputs, each answered by its read. On a failure, the
// failed output and those not read yet are answered with the failure
// (`failure`, or the read's own text when empty).
void read_outputs(const RawNpu& npu, std::span<const IoReadRequest> reads,
                  const EventSender& events, std::string_view failure) {
  for (std::size_t i = 0; i < reads.size(); ++i) {
    auto r = ThreadIO::read(npu, reads[i], events);
    if (!r) {
      rt_logf(LogLevel::Error, kThreadedLogTarget, "ThreadIO causes a fatal error: {}", r.error());
      IoBatchArray failed;
      for (std::size_t k = i; k < reads.size(); ++k) failed.push(reads[k].tensor_idx);
      answer(events, NpuEvent::failed(failed, failure.empty() ? r.error() : std::string(failure)));
      return;
    }
  }
}

void handle(const RawNpu& npu, IoRequest& req, const std::string& name) {
  switch (req.kind) {
    case IoRequest::Kind::Write: {
      const std::span<const IoWriteRequestTensor> writes(req.writes);
      for (std::size_t i = 0; i < req.writes.size(); ++i)
        if (!write_tensor(npu, req.writes[i], writes.subspan(i + 1), req.events, name)) return;
      return;
    }
    case IoRequest::Kind::Read:
      return read_outputs(npu, req.reads, req.events, {});
    case IoRequest::Kind::ReadV:
    case IoRequest::Kind::WriteV: {
      bool write = req.kind == IoRequest::Kind::WriteV;
      auto r = write ? npu.write_to_dram_vector(req.batch, req.device_addr)
                     : npu.read_from_dram_vector(req.device_addr, req.batch);
      if (!r) {
        std::string text =
            fmt::format("fail to IO operation ({}) (device: {}, code: {})",
                        write ? "DramWrite" : "DramRead", npu.device_id(), r.error().code());
        rt_logf(LogLevel::Error, kThreadedLogTarget, "ThreadIO causes a fatal error: {}", text);
        answer(req.events, NpuEvent::failed(req.indices, text));
        return;
      }
      answer(req.events,
             NpuEvent::ready(write ? TensorPlacement::NpuDram : TensorPlacement::HostDram,
                             req.indices));
      return;
    }
    case IoRequest::Kind::Terminate:
      return;
  }
}

void start_io_thread(std::shared_ptr<const RawNpu> npu, channel::Receiver<IoRequest> rx,
                     std::string name, std::optional<std::uint64_t> cpu) {
  oskavel_telemetry::set_current_thread_name(name);
  rt_logf(LogLevel::Debug, kThreadedLogTarget, "{} thread has started", name);
  if (cpu) pin_current_thread(*cpu);
  ThreadIO::run(name, npu, rx);
}

}  // namespace

void ThreadIO::run(const std::string& name, const std::shared_ptr<const RawNpu>& npu,
                   channel::Receiver<IoRequest>& rx) {
  for (;;) {
    auto req = rx.recv();
    if (!req) {
      // Every sender is gone without a Terminate: nothing can reach this
      // thread any more, so it ends instead of stopping the process.
      rt_log(LogLevel::Error, kThreadedLogTarget,
             "internal error: entered unreachable code: ThreadIO abnormally exists");
      return;
    }
    if (rt_log_enabled(LogLevel::Trace, kThreadedLogTarget))
      rt_log(LogLevel::Trace, kThreadedLogTarget, fmt::format("[{}] {}", name, to_string(*req)));
    if (req->kind == IoRequest::Kind::Terminate) {
      if (req->ack && !req->ack.send(Unit{}))
        rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
      rt_logf(LogLevel::Debug, kThreadedLogTarget, "{} thread has exited", name);
      return;
    }
    serve_io_request(*npu, *req, name);
  }
}

void serve_io_request(const RawNpu& npu, IoRequest& req, const std::string& who) {
  try {
    handle(npu, req, who);
  } catch (const npu_utils::InvariantViolation& e) {
    // An internal fault fails this request only.
    answer(req.events, NpuEvent::failed(request_tensors(req), e.text()));
  }
}

void serve_reads(const RawNpu& npu, std::span<const IoReadRequest> reads, const EventSender& events,
                 std::string_view failure) {
  try {
    read_outputs(npu, reads, events, failure);
  } catch (const npu_utils::InvariantViolation& e) {
    IoBatchArray tensors;
    for (const auto& r : reads)
      if (!tensors.full()) tensors.push(r.tensor_idx);
    answer(events, NpuEvent::failed(tensors, e.text()));
  }
}

IoBatchArray request_tensors(const IoRequest& r) {
  if (r.kind == IoRequest::Kind::ReadV || r.kind == IoRequest::Kind::WriteV) return r.indices;
  IoBatchArray idx;
  for (const auto& w : r.writes)
    if (!idx.full()) idx.push(w.tensor_idx);
  for (const auto& x : r.reads)
    if (!idx.full()) idx.push(x.tensor_idx);
  return idx;
}

std::string to_string(const IoRequest& r) {
  std::string out;
  switch (r.kind) {
    case IoRequest::Kind::Read:
      for (const auto& x : r.reads) out += to_string(x);
      return out;
    case IoRequest::Kind::Write:
      for (const auto& x : r.writes) out += to_string(x);
      return out;
    case IoRequest::Kind::ReadV:
      return fmt::format("IoRequest::ReadV({}, _, {}, ..)", r.device_addr,
                         npu_utils::debug(r.indices));
    case IoRequest::Kind::WriteV:
      return fmt::format("IoRequest::WriteV(_, {}, {}, ..)", r.device_addr,
                         npu_utils::debug(r.indices));
    case IoRequest::Kind::Terminate:
      return "IoRequest::Terminate(_)";
  }
  return out;
}

std::expected<void, std::string> ThreadIO::read(const RawNpu& npu, const IoReadRequest& r,
                                                const EventSender& events) {
  // The clock is read for the trace line only.
  const bool trace = rt_log_enabled(LogLevel::Trace, kThreadedLogTarget);
  auto start = trace ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  auto fail = [&](const HalError& e) {
    return std::unexpected(fmt::format("failed to read from DRAM (addr: {:#x}, tensor: {}): {}",
                                       r.src, r.tensor_idx, npu_utils::debug(e)));
  };
  if (r.dest.size() == r.aligned_size || r.loadable) {
    if (auto x = npu.read_from_dram(r.src, r.dest); !x) return fail(x.error());
  } else {
    HostBuffer tmp = HostBuffer::alloc_aligned(r.aligned_size);
    if (auto x = npu.read_from_dram(r.src, tmp.bytes()); !x) return fail(x.error());
    gather_slices_from_npu(r.dest, tmp.bytes(), npu.config().num_slices(),
                           npu.config().size_dram_bulk());
  }
  if (trace)
    rt_logf(LogLevel::Trace, kThreadedLogTarget, "Read {} B (elapsed: {} us)",
            r.loadable ? r.dest.size() : r.aligned_size, micros_since(start));
  answer(events, NpuEvent::ready(TensorPlacement::HostDram, one(r.tensor_idx)));
  return {};
}

std::string io_thread_name(const DeviceId& id, std::size_t i) {
  return fmt::format("{}-io-thread-{}", id, i);
}

std::expected<std::optional<std::uint64_t>, std::string> io_thread_cpu(const RuntimeConfig& config,
                                                                       std::size_t i) {
  if (!config.io_thread_pinning_policy) return std::optional<std::uint64_t>{};
  const auto& p = *config.io_thread_pinning_policy;
  if (p.kind == CpuPinningPolicy::Kind::Fixed) return std::optional<std::uint64_t>{p.cpu};
  if (p.start >= p.end) return std::unexpected(std::string("invalid Runtime Config"));
  return std::optional<std::uint64_t>{p.start + i % (p.end - p.start)};
}

void pin_current_thread(std::uint64_t cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu >= CPU_SETSIZE) return;
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0)
    rt_logf(LogLevel::Warn, kThreadedLogTarget, "failed to pin the thread to CPU {}", cpu);
}

std::expected<IoThreads, std::string> spawn_io_threads(const RuntimeConfig& config,
                                                       std::shared_ptr<const RawNpu> npu) {
  // Every CPU before the first thread: a refused policy starts none.
  std::vector<std::optional<std::uint64_t>> cpus;
  cpus.reserve(config.io_thread_num);
  for (std::size_t i = 0; i < config.io_thread_num; ++i) {
    auto cpu = io_thread_cpu(config, i);
    if (!cpu) return std::unexpected(std::move(cpu.error()));
    cpus.push_back(*cpu);
  }
  auto [tx, rx] = channel::unbounded<IoRequest>();
  IoThreads out{std::move(tx), rx, {}};
  for (std::size_t i = 0; i < cpus.size(); ++i)
    out.threads.emplace_back(start_io_thread, npu, rx, io_thread_name(npu->device_id(), i),
                             cpus[i]);
  return out;
}

}  // namespace oskavel_rt_core::npu

// The request channel, instantiated once for every user.
template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::npu::IoRequest>;
