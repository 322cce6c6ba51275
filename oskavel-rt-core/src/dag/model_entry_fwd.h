// `ModelEntry` for the headers that hold one by pointer or take one by
// reference: the task graph, the IR and the device configuration stay out of
// the sessions' API (model_entry.h has the record).
#pragma once

namespace oskavel_rt_core::dag {
struct ModelEntry;
}  // namespace oskavel_rt_core::dag
