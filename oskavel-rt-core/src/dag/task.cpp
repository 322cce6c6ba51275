// Debug forms of the task-graph nodes, as the run's trace lines show them.
#include "oskavel-rt-core/src/dag/task.h"

namespace oskavel_rt_core::dag {

// Writes tasks, their kinds and the per-kind counts as debug text. The tag decides which member of
// a `TaskKind` is shown, the NPU body or the operator index, so the one that does not apply stays
// out of the trace.
void debug_fmt(npu_utils::Formatter& f, const TaskKind& k) {
  switch (k.tag) {
    case TaskKind::Tag::NpuTask:
      npu_utils::DebugTuple(f, "NpuTask").field(k.npu).finish();
      return;
    case TaskKind::Tag::CpuTask:
      npu_utils::DebugTuple(f, "CpuTask").field(k.operator_index).finish();
      return;
    case TaskKind::Tag::AliasTask:
      npu_utils::DebugTuple(f, "AliasTask").field(k.operator_index).finish();
      return;
    case TaskKind::Tag::CoalesceTask:
      npu_utils::DebugTuple(f, "CoalesceTask").field(k.operator_index).finish();
      return;
  }
}

// Fields are listed by hand: a member added to `Task` appears only once it is added here.
void debug_fmt(npu_utils::Formatter& f, const Task& t) {
  npu_utils::DebugStruct(f, "Task")
      .field("id", t.id)
      .field("inputs", t.inputs)
      .field("outputs", t.outputs)
      .field("kind", t.kind)
      .finish();
}

void debug_fmt(npu_utils::Formatter& f, const TaskStats& s) {
  npu_utils::DebugStruct(f, "TaskStats")
      .field("cpu", s.cpu)
      .field("npu", s.npu)
      .field("alias", s.alias)
      .field("coalesce", s.coalesce)
      .finish();
}

}  // namespace oskavel_rt_core::dag
