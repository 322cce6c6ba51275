// The device profiler: a profile-queue poller thread and a processor thread
// per device. The NPU API tells it the loaded program and every task start;
// the processor decodes the popped records with a Tracer and hands them to
// the profiling sink. Stopping never throws and leaves no thread behind.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/npu/profiler/profile_poller.h"
#include "oskavel-rt-core/src/npu/profiler/tracer.h"
#include "oskavel-telemetry/src/late_spans.h"

namespace oskavel_rt_core::npu {

// What the NPU API tells the profiler event thread, in the channel's order.
// `Deliver` (after the three) asks for the spans of what the device has
// logged so far before a recording is switched on or off.
struct ProfilerMessage {
  enum class Kind : std::uint8_t { SetProgram = 0, TaskSubmitted = 1, Stop = 2, Deliver = 3 };
  Kind kind = Kind::Stop;
  std::optional<ProgramContext> program;       // SetProgram
  std::uint64_t dram_base = 0;                 // TaskSubmitted
  std::chrono::system_clock::time_point time;  // TaskSubmitted
  channel::OneshotSender<Unit> delivered;      // Deliver: answered once the spans are out
  std::chrono::nanoseconds bound{};            // Deliver: the longest wait for the reader
};

class NpuProfiler {
 public:
  static constexpr std::uint64_t kQueueRecords = 8192;
  static constexpr std::chrono::nanoseconds kQueuePollInterval{401408};

  // Starts both threads once the profile queue is set up (its library
  // error otherwise). `poll` is the event thread's interval.
  static HalResult<std::unique_ptr<NpuProfiler>> activate(
      std::shared_ptr<const RawNpu> npu, std::shared_ptr<ProfileSink> sink,
      std::chrono::microseconds poll = std::chrono::microseconds(10));
  ~NpuProfiler();
  NpuProfiler(const NpuProfiler&) = delete;
  NpuProfiler& operator=(const NpuProfiler&) = delete;

  // The context of a loaded program (sent with `set_program`).
  static ProgramContext program_context(const DeviceId& device, std::uint32_t model_id,
                                        std::shared_ptr<const std::vector<ProfileHint>> hints);
  std::expected<void, NpuProfilerError> set_program(ProgramContext program);
  std::expected<void, NpuProfilerError> notify_task(std::uint64_t dram_base,
                                                    std::chrono::system_clock::time_point time);
  // Turns what the device has logged so far into spans now instead of at
  // the next poll: false when that took longer than `bound` or the
  // profiler has stopped. Called before a recording is switched on or off.
  bool deliver(std::chrono::nanoseconds bound);
  // Sends Stop and waits for the event thread (which stops the reader).
  std::expected<void, NpuProfilerError> deactivate();

 private:
  NpuProfiler() = default;
  DeviceId device_;
  channel::Sender<ProfilerMessage> tx_;
  std::thread processor_;
  std::unique_ptr<oskavel_telemetry::LateSpanSource> source_;
};

}  // namespace oskavel_rt_core::npu
