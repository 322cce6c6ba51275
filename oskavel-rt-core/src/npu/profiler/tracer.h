// Decoding a device's profile records: each names a profile hint of the
// loaded program and the device cycle it was reached at. The tracer anchors
// cycles to the host time of the first task submission, counts cycle-counter
// wraps, matches TaskBegin records with the submitted DRAM bases, and hands
// each decoded record to a sink (the profiling layer turns them into spans).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oskavel-rt-core/src/npu/device_id.h"
#include "oskavel-rt-core/src/npu/npu_api.h"

namespace oskavel_rt_core::npu {

// What the profiler knows of the loaded program.
struct ProgramContext {
  std::string process_name;  // the device id, printed
  std::string model_name;    // "Model-0007"
  std::uint32_t pid = 0;     // nine digits, stable across runs
  std::shared_ptr<const std::vector<ProfileHint>> hints;
};
// 100000000 + (low 32 bits of SipHash-1-3 with zero keys of: index byte, the
// core kind as 8 little-endian bytes, then the cores) mod 100000000.
std::uint32_t profiler_pid(const DeviceId& device);

// Index and cycle fields of a record, by architecture.
struct RecordLayout {
  std::uint64_t index_mask = 0;
  std::uint64_t cycle_mask = 0;
  unsigned cycle_shift = 0;
  // Stops with "invalid architecture id: {}" for an unknown id.
  static RecordLayout for_architecture(std::int32_t architecture_id);
};

struct DecodedRecord {
  const ProfileHint* hint = nullptr;
  std::uint32_t hint_index = 0;
  std::uint64_t cycle = 0;
  std::uint64_t elapsed_ns = 0;  // since the first submission
  std::chrono::system_clock::time_point time;
  std::uint64_t dram_base = 0;
  const ProgramContext* program = nullptr;
};

// Pointers in a decoded record are valid during the sink's call only.
class ProfileSink {
 public:
  virtual ~ProfileSink() = default;
  virtual void record(const DecodedRecord& r) = 0;
};

class Tracer {
 public:
  Tracer(RecordLayout layout, std::uint64_t frequency_mhz, std::shared_ptr<ProfileSink> sink);

  // A second program stops ("assertion failed: self.program.is_none()").
  void set_program(ProgramContext program);
  // ProgramNotFound before a program is set.
  std::expected<void, NpuProfilerError> on_task_submitted(
      std::uint64_t dram_base, std::chrono::system_clock::time_point time);
  // ProfilerNotSynchronized: retry this record later. A record naming no
  // hint, or that cannot be placed, is dropped with a warning: the records
  // are the device's data, and one bad record must not end the profiler
  // and lose the spans of every later task.
  std::expected<void, NpuProfilerError> process_record(std::uint64_t record);

  std::uint64_t dropped() const { return dropped_; }

 private:
  RecordLayout layout_;
  std::uint64_t frequency_mhz_;
  std::shared_ptr<ProfileSink> sink_;
  std::optional<ProgramContext> program_;
  std::optional<std::chrono::system_clock::time_point> start_;
  bool synchronized_ = false;
  std::uint64_t base_cycle_ = 0;
  std::uint64_t wraps_ = 0;
  std::uint64_t last_cycle_ = 0;
  std::deque<std::uint64_t> submitted_;
  std::map<std::uint32_t, std::uint64_t> hint_base_;  // PE index -> DRAM base of its current task
  std::optional<std::chrono::system_clock::time_point> last_task_begin_;
  std::uint64_t dropped_ = 0;
};

}  // namespace oskavel_rt_core::npu
