// The runtime core as the Python layer sees it: runtimes, sessions, the
// runner and the queue's two ends.
#pragma once

#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/runtime/close.h"
#include "oskavel-rt-core/src/runtime/registered_session.h"
#include "oskavel-rt-core/src/runtime/runtime.h"
#include "oskavel-rt-core/src/session/context.h"
#include "oskavel-rt-core/src/session/options.h"
#include "oskavel-rt-core/src/session/receiver.h"
#include "oskavel-rt-core/src/session/runner.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-rt-core/src/session/submitter.h"

namespace oskavel_rt_python {

// The core runtime as a Runtime object, a runner or a queue holds it: a
// handle whose copies share one running runtime.
using RuntimeHandle = oskavel_rt_core::Runtime;
using CoreRunner = oskavel_rt_core::session::Runner;
using CoreSubmitter = oskavel_rt_core::session::BasicSubmitter;
using CoreReceiver = oskavel_rt_core::session::QueueReceiver;
using oskavel_rt_core::RuntimeErrorKind;
using TagCodec = oskavel_rt_core::session::ContextCodec<std::uint64_t>;

}  // namespace oskavel_rt_python
