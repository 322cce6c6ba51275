// Printed forms of the request records, DRAM area release, and the program
// loading both NPU API builds share.
#include "oskavel-rt-core/src/npu/npu_api.h"

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/profiler/npu_profiler.h"
#include "oskavel-telemetry/src/span_clock.h"

namespace oskavel_rt_core::npu {

void debug_fmt(npu_utils::Formatter& f, TensorPlacement p) {
  f.write(p == TensorPlacement::HostDram ? "HostDram" : "NpuDram");
}

namespace {

class ChannelSink final : public EventSink {
 public:
  explicit ChannelSink(channel::Sender<NpuEvent> tx) : tx_(std::move(tx)) {}
  bool deliver(NpuEvent event) override { return tx_.send(std::move(event)).has_value(); }

 private:
  channel::Sender<NpuEvent> tx_;
};

}  // namespace

EventSender::EventSender(channel::Sender<NpuEvent> tx)
    : sink_(tx ? std::make_shared<ChannelSink>(std::move(tx)) : nullptr) {}

std::string to_string(const IoWriteRequestTensor& r) {
  return fmt::format("IoWriteRequestTensor {{ src: Tensor({}) ({} B), dest: {:#x} }}", r.tensor_idx,
                     r.src.bytes.size(), r.dest);
}

std::string to_string(const IoReadRequest& r) {
  return fmt::format(
      "IoReadRequest {{ src: {:#x}, dest: {} ({} B), tensor_idx: {}, aligned_size: {} B, loadable: "
      "{} }}",
      r.src, static_cast<const void*>(r.dest.data()), r.dest.size(), r.tensor_idx, r.aligned_size,
      r.loadable);
}

std::string to_string(const WaitRequest& r) {
  std::string copy = r.buf_with_aligned_size
                         ? fmt::format("({} B, {} B)", r.buf_with_aligned_size->dest.size(),
                                       r.buf_with_aligned_size->aligned_size)
                         : "None";
  return fmt::format("WaitRequest {{ addr: {}, index: {}, buf_with_aligned_size: {} }}", r.addr,
                     r.index, copy);
}

namespace {
thread_local std::vector<WaitRequest> t_spare_waits;
}  // namespace

std::vector<WaitRequest> wait_list(std::size_t n) {
  std::vector<WaitRequest> list = std::exchange(t_spare_waits, {});
  list.clear();
  list.reserve(n);
  return list;
}

void keep_wait_list(std::vector<WaitRequest> list) {
  if (list.capacity() <= t_spare_waits.capacity()) return;
  list.clear();
  t_spare_waits = std::move(list);
}

std::string to_string(std::span<const WaitRequest> requests) {
  std::string out = "[";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i != 0) out += ", ";
    out += to_string(requests[i]);
  }
  return out + "]";
}

DramAreas& DramAreas::operator=(DramAreas&& other) noexcept {
  if (this != &other) {
    release();
    npu_ = std::move(other.npu_);
    areas_ = std::move(other.areas_);
  }
  return *this;
}

DramAreas::~DramAreas() {
  release();
}

void DramAreas::release() noexcept {
  if (!npu_) return;
  // A device given up when it was lost took its memory with its handle.
  if (!npu_->closed()) {
    for (const auto& a : areas_) {
      if (a.base == 0) continue;  // a size-0 area allocates nothing
      if (auto r = npu_->free_dram(a.base); !r)
        rt_logf(LogLevel::Warn, "oskavel_rt_core::npu", "failed to free DRAM area {:#x} of {}: {}",
                a.base, npu_->device_id(), r.error());
    }
  }
  areas_.clear();
  npu_.reset();
}

namespace {

constexpr std::string_view kTarget = "oskavel_rt_core::npu";

// Loads the program and fills its areas.
std::expected<DramAreas, NpuApiError> load_areas(const std::shared_ptr<const RawNpu>& npu,
                                                 const ProgramView& program) {
  const DeviceId& id = npu->device_id();
  if (auto r = npu->program_binary(program.binary); !r)
    return std::unexpected(
        NpuApiError::from_hal(id, NpuApiErrorKind::program_binary_failed(), r.error()));
  for (const auto& c : program.constants) {
    if (c.offset > program.area_size || c.bytes.size() > program.area_size - c.offset) {
      // A constant past its area would land in another allocation (or fault).
      return std::unexpected(
          NpuApiError(id, NpuApiErrorKind::io_failed(DramIoKind::DramWrite), OSKAVEL_HAL_FAULT));
    }
  }
  // More areas than the whole device memory holds can never be allocated:
  // refused as the allocator would refuse the first area past it, before any
  // is taken (allocating them one by one would hold every other session's
  // memory for the time it takes).
  if (program.area_size != 0 && npu->dram_size() != 0 &&
      program.area_count > npu->dram_size() / program.area_size)
    return std::unexpected(NpuApiError(id, NpuApiErrorKind::memory_alloc_failed(program.area_size),
                                       OSKAVEL_HAL_NO_MEMORY));
  // Allocated areas are owned at once: any failure below frees them.
  DramAreas areas(npu, {});
  std::vector<DramAddressRange> ranges;
  SliceLayout layout{npu->config().num_slices(), npu->config().size_dram_bulk()};
  for (std::uint64_t i = 0; i < program.area_count; ++i) {
    std::uint64_t base = 0;
    if (program.area_size != 0) {
      auto r = npu->allocate_dram(program.area_size);
      if (!r) {
        areas = DramAreas(npu, std::move(ranges));
        return std::unexpected(NpuApiError::from_hal(
            id, NpuApiErrorKind::memory_alloc_failed(program.area_size), r.error()));
      }
      base = *r;
    }
    ranges.push_back(DramAddressRange{base, base + program.area_size});
    for (const auto& c : program.constants) {
      std::optional<HostBuffer> padded;
      try {
        if (c.shape != nullptr) padded = pad_slices(layout, *c.shape, c.bytes);
      } catch (const npu_utils::InvariantViolation& e) {
        // No host memory for the padded copy (or a constant that does not
        // split into slices): the load fails, it does not stop the caller.
        rt_logf(LogLevel::Error, kTarget, "constant {}: {}", c.index, e.text());
        areas = DramAreas(npu, std::move(ranges));
        return std::unexpected(NpuApiError(id, NpuApiErrorKind::io_failed(DramIoKind::DramWrite),
                                           OSKAVEL_HAL_NO_MEMORY));
      }
      auto bytes = padded ? std::span<const std::uint8_t>(padded->bytes()) : c.bytes;
      if (c.offset + bytes.size() > program.area_size) {
        areas = DramAreas(npu, std::move(ranges));
        return std::unexpected(
            NpuApiError(id, NpuApiErrorKind::io_failed(DramIoKind::DramWrite), OSKAVEL_HAL_FAULT));
      }
      if (auto w = npu->write_to_dram(bytes, base + c.offset); !w) {
        areas = DramAreas(npu, std::move(ranges));
        return std::unexpected(NpuApiError::from_hal(
            id, NpuApiErrorKind::io_failed(DramIoKind::DramWrite), w.error()));
      }
    }
  }
  return DramAreas(npu, std::move(ranges));
}

}  // namespace

std::expected<DramAreas, NpuApiError> load_program(const std::shared_ptr<const RawNpu>& npu,
                                                   NpuProfiler* profiler,
                                                   const ProgramView& program) {
  auto areas = load_areas(npu, program);
  if (areas && profiler &&
      !profiler->set_program(
          NpuProfiler::program_context(npu->device_id(), program.model_id, program.hints)))
    rt_log(LogLevel::Warn, kTarget, "the profiler has stopped: program not registered");
  return areas;
}

std::optional<std::string> start_operand_job(const OperandJob& job, std::uint32_t task_id) {
  if (auto r = job.device->send_operands(job.address, job.body); !r)
    return fmt::format("failed to start task {} on {}: {}", task_id, job.device->device_id(),
                       r.error());
  if (job.profiler && !job.profiler->notify_task(job.address, oskavel_telemetry::SpanClock::now()))
    rt_log(LogLevel::Warn, kTarget, "the profiler has stopped: task start not recorded");
  return std::nullopt;
}

}  // namespace oskavel_rt_core::npu

// The channels of the API's answers, instantiated once for every user.
template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::npu::NpuEvent>;
template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::npu::Unit>;
