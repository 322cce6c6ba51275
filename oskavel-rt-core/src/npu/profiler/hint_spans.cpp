// Profile records as hint events and device spans (target "telemetry", so the
// span-export layer's filter admits them).
#include "oskavel-rt-core/src/npu/profiler/hint_spans.h"

#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_rt_core::npu {
namespace {

using oskavel_telemetry::Level;
using oskavel_telemetry::SpanOptions;
using oskavel_telemetry::StaticText;
using Kind = ProfileHint::Kind;

}  // namespace

HintSpans::~HintSpans() {
  // A task whose end never arrived ends at its last hint, not at teardown.
  for (auto& [index, pe] : pes_)
    if (pe.last) pe.task.set_end_time(pe.last->time);
}

void HintSpans::record(const DecodedRecord& r) {
  emit_event(r);
  PeState& pe = pes_[r.hint->pe_index];
  switch (r.hint->kind) {
    case Kind::TaskBegin:
      begin_task(pe, r);
      break;
    case Kind::TaskEnd:
      pe.task.set_end_time(r.time);
      pe.task = {};
      pe.pending_io.clear();
      break;
    case Kind::Instruction:
      instruction(pe, r);
      break;
    case Kind::AsyncLoadBegin:
    case Kind::AsyncStoreBegin:
      pe.pending_io[r.hint->completion_id] = Mark{r.time, r.cycle};
      break;
    case Kind::AsyncIoWaitEnd:
      io_wait_end(pe, r);
      break;
  }
  pe.last = Mark{r.time, r.cycle};
}

void HintSpans::emit_event(const DecodedRecord& r) const {
  const ProfileHint& h = *r.hint;
  const std::uint64_t uid = r.hint_index;
  switch (h.kind) {
    case Kind::TaskBegin:
      OSK_EVENT(Level::Trace, "telemetry",
                (("uid", uid), ("cycle", r.cycle), ("dram_base", r.dram_base),
                 ("pe_index", h.pe_index), ("execution_index", h.execution_index)),
                "TaskBegin");
      break;
    case Kind::TaskEnd:
      OSK_EVENT(Level::Trace, "telemetry",
                (("uid", uid), ("cycle", r.cycle), ("dram_base", r.dram_base),
                 ("pe_index", h.pe_index), ("execution_index", h.execution_index)),
                "TaskEnd");
      break;
    case Kind::Instruction:
      OSK_EVENT(
          Level::Trace, "telemetry",
          (("uid", uid), ("cycle", r.cycle), ("dram_base", r.dram_base), ("pe_index", h.pe_index),
           ("execution_index", h.execution_index), ("instruction_index", h.instruction_index)),
          "{}", h.name);
      break;
    case Kind::AsyncLoadBegin:
      OSK_EVENT(Level::Trace, "telemetry",
                (("uid", uid), ("cycle", r.cycle), ("pe_index", h.pe_index),
                 ("dram_base", r.dram_base), ("execution_index", h.execution_index),
                 ("instruction_index", h.instruction_index), ("completion_id", h.completion_id)),
                "AsyncLoadBegin");
      break;
    case Kind::AsyncStoreBegin:
      OSK_EVENT(Level::Trace, "telemetry",
                (("uid", uid), ("cycle", r.cycle), ("pe_index", h.pe_index),
                 ("dram_base", r.dram_base), ("execution_index", h.execution_index),
                 ("instruction_index", h.instruction_index), ("completion_id", h.completion_id)),
                "AsyncStoreBegin");
      break;
    case Kind::AsyncIoWaitEnd:
      OSK_EVENT(
          Level::Trace, "telemetry",
          (("uid", uid), ("cycle", r.cycle), ("dram_base", r.dram_base), ("pe_index", h.pe_index),
           ("execution_index", h.execution_index), ("completion_id", h.completion_id)),
          "AsyncIoWaitEnd");
      break;
  }
}

void HintSpans::begin_task(PeState& pe, const DecodedRecord& r) {
  // A task left open (its end record lost) ends where its hints stopped.
  if (pe.last) pe.task.set_end_time(pe.last->time);
  pe.pending_io.clear();
  const ProgramContext& p = *r.program;
  pe.task = OSK_SPAN_WITH(
      SpanOptions::root().starting_at(r.time), Level::Info, "telemetry", "Task",
      (("name", StaticText("Task")), ("model_name", p.model_name), ("cat", StaticText("NPU")),
       ("pid", p.pid), ("tid", r.dram_base), ("dram_base", r.dram_base),
       ("pe_index", r.hint->pe_index), ("execution_index", r.hint->execution_index),
       ("device_name", p.process_name)));
}

void HintSpans::instruction(PeState& pe, const DecodedRecord& r) const {
  // An instruction runs from the processing element's previous hint to its own.
  const Mark start = pe.last.value_or(Mark{r.time, r.cycle});
  const ProfileHint& h = *r.hint;
  OSK_SPAN_WITH(
      SpanOptions::child_of(pe.task).starting_at(start.time).ending_at(r.time), Level::Trace,
      "telemetry", "Instruction",
      (("name", h.name), ("cat", StaticText("NPU")), ("pid", r.program->pid), ("tid", r.dram_base),
       ("dram_base", r.dram_base), ("pe_index", h.pe_index), ("execution_index", h.execution_index),
       ("instruction_index", h.instruction_index), ("profile_uid", std::uint64_t{r.hint_index}),
       ("profile_start_cycle", start.cycle), ("profile_end_cycle", r.cycle)));
}

void HintSpans::io_wait_end(PeState& pe, const DecodedRecord& r) const {
  // The wait covers its load or store from the moment it began; without one
  // (its begin record lost) it covers the gap since the previous hint.
  Mark start = pe.last.value_or(Mark{r.time, r.cycle});
  auto begun = pe.pending_io.find(r.hint->completion_id);
  if (begun != pe.pending_io.end()) {
    start = begun->second;
    pe.pending_io.erase(begun);
  }
  const ProfileHint& h = *r.hint;
  OSK_SPAN_WITH(
      SpanOptions::child_of(pe.task).starting_at(start.time).ending_at(r.time), Level::Trace,
      "telemetry", "NPU Instruction",
      (("name", StaticText("IoWait")), ("cat", StaticText("NPU")), ("pid", r.program->pid),
       ("tid", r.dram_base), ("pe_index", h.pe_index), ("execution_index", h.execution_index),
       ("profile_uid", std::uint64_t{r.hint_index}), ("profile_start_cycle", start.cycle),
       ("profile_end_cycle", r.cycle), ("completion_id", h.completion_id)));
}

}  // namespace oskavel_rt_core::npu
