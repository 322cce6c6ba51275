// `RunEvent`, what an inference run hears on its own channel: device reports
// (tensors ready, tensors failed, a task that never started), a CPU task's
// outputs, and the end of one piece of work the run started. `RunSink` is
// the run's end of a piece of work: requests carry it, and when the last
// holder lets go it reports `WorkDone`, after everything sent through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/dag/readiness.h"
#include "oskavel-rt-core/src/driver/event_driven/cpu_task.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/npu_api.h"

namespace oskavel_rt_core::driver {

inline constexpr std::string_view kInferenceTarget =
    "oskavel_rt_core::driver::event_driven::inference";

// A CPU task's job handed back: its outputs (or error) and the scratch map.
struct CpuTaskDone {
  std::uint32_t task_id = 0;
  CpuTaskOutputs outputs;
};

// Nothing more will come from this piece of work.
struct WorkDone {
  std::uint32_t work = 0;
};

struct RunEvent {
  // TensorsReady, Failed or TaskFailed, as the NPU API answers.
  std::variant<npu::NpuEvent, CpuTaskDone, WorkDone> body;
  // The piece of work this event is the last word of: no `WorkDone` of its
  // own follows, so the run never waits for a second hand-over.
  std::optional<std::uint32_t> ends_work = std::nullopt;

  static RunEvent tensors_ready(npu::TensorPlacement placement, npu::IoBatchArray tensors);
};
using RunEventSender = channel::Sender<RunEvent>;

// One piece of work a run started and waits for the end of.
struct RunWork {
  enum class Kind : std::uint8_t { Io, NpuTask, CpuTask };
  Kind kind = Kind::Io;
  std::uint32_t task = 0;
  bool live = true;
};

// A run's report channel and the storage of its books. The NPU thread keeps
// them between runs, so a run starts without allocating them anew; the next
// run empties the channel (reports a run sent itself may be left unread) and
// refills the books from the graph.
struct RunBooks {
  RunEventSender event_tx;
  channel::Receiver<RunEvent> event_rx;
  dag::Readiness required;
  std::vector<std::uint32_t> remaining_outputs;
  std::vector<std::uint8_t> task_state;
  std::vector<RunWork> works;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lent;  // (work, tensor)
  // Scratch lists of one event's handling, emptied before each use.
  std::vector<std::uint32_t> ready;
  std::vector<std::uint32_t> forwarded;
};

// Its members are compiled once, in inference_event.cpp: inline, every file
// that includes this header paid for the event variant's moves at its end.
class RunSink final : public npu::EventSink {
 public:
  RunSink(RunEventSender tx, std::uint32_t work);
  RunSink(const RunSink&) = delete;
  RunSink& operator=(const RunSink&) = delete;
  ~RunSink() override;

  bool deliver(npu::NpuEvent event) override;
  bool post(RunEvent event);
  // The work's last event, which also ends it.
  bool post_last(RunEvent event);

 private:
  RunEventSender tx_;
  std::uint32_t work_;
  bool ended_ = false;
};

}  // namespace oskavel_rt_core::driver

// A run's report channel is compiled once, in inference_event.cpp.
extern template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::RunEvent>;
