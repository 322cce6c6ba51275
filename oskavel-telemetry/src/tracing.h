// The tracing core: include this header to log and to trace.
//
//   OSK_INFO("oskavel_device::list", "leaving {} out of the device list: {}", node, error);
//   OSK_EVENT(Level::Trace, "telemetry", (("uid", uid), ("cycle", cycle)), "TaskBegin");
//   OSK_EVENT_AT(missing ? Level::Debug : Level::Warn, "oskavel_device::list", (), "{}", text);
//
//   Span span = OSK_INFO_SPAN("oskavel::runtime", "Inference", (("model", name)));
//   Entered entered = span.enter();   // events below sit in "Inference"
//   span.record("batch", 4);
//
//   // Explicit or no parent, explicit times:
//   Span task = OSK_SPAN_WITH(SpanOptions::child_of(span).starting_at(t0).ending_at(t1),
//                             Level::Trace, "telemetry", "Task", ());
//
// Arguments are evaluated and messages formatted only when the callsite is
// enabled; a disabled callsite costs two relaxed loads. Events go to the
// process-wide subscriber (`setup_logging` / `install_logging`, first wins)
// or, in tests, to a thread-scoped one (`ScopedCapture` collects events).
// Targets are static texts; field names are string literals; a field value is
// a bool, an integer, a real, a text, or `display(x)` for a value written bare.
#pragma once

#include "oskavel-telemetry/src/callsite.h"
#include "oskavel-telemetry/src/dispatch.h"
#include "oskavel-telemetry/src/field.h"
#include "oskavel-telemetry/src/level.h"
#include "oskavel-telemetry/src/macros.h"
#include "oskavel-telemetry/src/metadata.h"
#include "oskavel-telemetry/src/span.h"
#include "oskavel-telemetry/src/thread_info.h"
