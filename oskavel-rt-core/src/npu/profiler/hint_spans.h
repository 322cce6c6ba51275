// Turns a device's decoded profile records into tracing output: a TRACE hint
// event per record, a `Task` span per task, `Instruction` spans between a
// processing element's hints and "IoWait" spans from an asynchronous load or
// store to the wait that ends it, all with the device's times and parents.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "oskavel-rt-core/src/npu/profiler/tracer.h"
#include "oskavel-telemetry/src/span.h"

namespace oskavel_rt_core::npu {

// Used by the profiler's processor thread only (one record at a time).
class HintSpans final : public ProfileSink {
 public:
  void record(const DecodedRecord& r) override;
  ~HintSpans() override;

 private:
  struct Mark {
    std::chrono::system_clock::time_point time;
    std::uint64_t cycle = 0;
  };
  // What one processing element is running.
  struct PeState {
    oskavel_telemetry::Span task;
    std::optional<Mark> last;                  // the PE's previous hint
    std::map<std::uint32_t, Mark> pending_io;  // completion id -> its load or store began
  };

  void emit_event(const DecodedRecord& r) const;
  void begin_task(PeState& pe, const DecodedRecord& r);
  void instruction(PeState& pe, const DecodedRecord& r) const;
  void io_wait_end(PeState& pe, const DecodedRecord& r) const;

  std::map<std::uint32_t, PeState> pes_;
};

}  // namespace oskavel_rt_core::npu
