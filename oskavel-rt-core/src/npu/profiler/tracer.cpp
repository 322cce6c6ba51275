// Profile record decoding.
#include "oskavel-rt-core/src/npu/profiler/tracer.h"

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/profiler/log_target.h"
#include "oskavel-rt-core/src/npu/profiler/siphash.h"

namespace oskavel_rt_core::npu {
namespace {

// Turns raw 64-bit profile records into timed entries for a sink, and derives the process id that
// labels a device. The program must be set before the first submission, and a submission must come
// before its TaskBegin record. Submissions queue their DRAM bases; each TaskBegin takes the oldest
// one for its processing element, and later records of that element reuse it. The first TaskBegin
// also fixes the cycle that corresponds to the first submission's host time.
__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kCyclesPerWrap = 4294967295u;

}  // namespace

std::uint32_t profiler_pid(const DeviceId& device) {
  std::vector<std::uint8_t> bytes{device.index};
  auto kind = static_cast<std::uint64_t>(device.cores.kind);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(kind >> (8 * i)));
  if (device.cores.kind == DeviceCores::Kind::Single) bytes.push_back(device.cores.first);
  if (device.cores.kind == DeviceCores::Kind::Fusion) {
    bytes.push_back(device.cores.first);
    bytes.push_back(device.cores.last);
  }
  auto h = static_cast<std::uint32_t>(siphash13(0, 0, bytes));
  // The result lies between 100000000 and 199999999, so it has nine digits: a hash of 4294967295
  // leaves 94967295 and gives 194967295.
  return 100000000u + h % 100000000u;
}

RecordLayout RecordLayout::for_architecture(std::int32_t id) {
  switch (id) {
    case 0:
      return {0xffffffffull, 0xffffffff00000000ull, 32};
    case 1:
      // Bits 14 and 15 belong to neither field here: record 0x5C003 yields index 3 and cycle 5.
      return {0x3fffull, 0xffffffffffff0000ull, 16};
    case 2:
    case 1000:
      return {0xffffull, 0xffffffffffff0000ull, 16};
    default:
      npu_utils::invariant_failed(fmt::format("invalid architecture id: {}", id));
  }
}

Tracer::Tracer(RecordLayout layout, std::uint64_t frequency_mhz, std::shared_ptr<ProfileSink> sink)
    : layout_(layout), frequency_mhz_(frequency_mhz), sink_(std::move(sink)) {
  // process_record divides by the frequency, so zero is refused before any record arrives.
  if (frequency_mhz_ == 0) npu_utils::invariant_failed(npu_utils::kDivideByZero);
}

void Tracer::set_program(ProgramContext program) {
  if (program_) npu_utils::invariant_failed("assertion failed: self.program.is_none()");
  program_ = std::move(program);
}

std::expected<void, NpuProfilerError> Tracer::on_task_submitted(
    std::uint64_t base, std::chrono::system_clock::time_point time) {
  // Only the first submission sets the time anchor. Without a program it fails before its base is
  // queued, so nothing is left behind.
  if (!start_) {
    if (!program_)
      return std::unexpected(NpuProfilerError{NpuProfilerError::Kind::ProgramNotFound});
    start_ = time;
  }
  submitted_.push_back(base);
  return {};
}

std::expected<void, NpuProfilerError> Tracer::process_record(std::uint64_t record) {
  if (!start_)
    return std::unexpected(NpuProfilerError{NpuProfilerError::Kind::ProfilerNotSynchronized});
  if (!program_) npu_utils::invariant_failed("Tracer requires program context to run");
  auto index = static_cast<std::uint32_t>(record & layout_.index_mask);
  std::uint64_t cycle = (record & layout_.cycle_mask) >> layout_.cycle_shift;
  const auto& hints = program_->hints;
  if (!hints || index >= hints->size()) {
    ++dropped_;
    rt_logf(LogLevel::Warn, kProfilerLogTarget,
            "profile record names no hint of the program (index {})", index);
    return {};
  }
  const ProfileHint& hint = (*hints)[index];
  bool task_begin = hint.kind == ProfileHint::Kind::TaskBegin;
  if (task_begin) {
    // Returning before any state changes lets the caller offer the same record again once the
    // submission has arrived.
    if (submitted_.empty())
      return std::unexpected(NpuProfilerError{NpuProfilerError::Kind::ProfilerNotSynchronized});
    if (!synchronized_) {
      synchronized_ = true;
      base_cycle_ = cycle;
      last_cycle_ = cycle;
    }
    // Matching is purely by order: the nth TaskBegin gets the nth submitted base, so submissions
    // must be reported in the order the device begins them.
    hint_base_[hint.pe_index] = submitted_.front();
    submitted_.pop_front();
  }
  if (!synchronized_) {
    ++dropped_;
    rt_log(LogLevel::Warn, kProfilerLogTarget, "Clock should be synchronized to tick");
    return {};
  }
  // A counter that went backwards wrapped once; a wrap counts 4294967295
  // cycles whatever the record's cycle width (wrapping 64-bit arithmetic).
  if (cycle < last_cycle_) ++wraps_;
  std::uint64_t z = wraps_ * kCyclesPerWrap + cycle - base_cycle_;
  // Cycles divided by MHz give microseconds, hence the factor 1000: 1500 cycles at 500 MHz are
  // 3000 ns. The product is taken in 128 bits because it can exceed 64.
  u128 ns = static_cast<u128>(z) * 1000 / frequency_mhz_;
  if (ns >> 64) {
    rt_logf(LogLevel::Warn, kProfilerLogTarget,
            "integer overflow in profiler found (count:{}, cycle:{}, offset:{})", wraps_, cycle,
            base_cycle_);
  }
  // Updated before the drop check on the base below, so a record dropped there still counts for
  // wrap detection.
  last_cycle_ = cycle;
  auto elapsed = static_cast<std::uint64_t>(ns);
  auto time = *start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::nanoseconds(elapsed));
  if (task_begin) {
    last_task_begin_ = time;
  } else if (!last_task_begin_) {
    ++dropped_;
    rt_log(LogLevel::Warn, kProfilerLogTarget,
           "Last system_time required if profile target is not TaskBegin");
    return {};
  }
  // Every record belongs to the task its processing element began last.
  auto base = hint_base_.find(hint.pe_index);
  if (base == hint_base_.end()) {
    ++dropped_;
    rt_logf(LogLevel::Warn, kProfilerLogTarget,
            "profile record of PE {} before its task began: dropped", hint.pe_index);
    return {};
  }
  std::uint64_t dram_base = base->second;
  // The sink gets pointers into the program held here. Without a sink, clock and task state still
  // advance.
  if (sink_)
    sink_->record(DecodedRecord{&hint, index, cycle, elapsed, time, dram_base, &*program_});
  return {};
}

}  // namespace oskavel_rt_core::npu
