// The channels of the scheduler's own events and of shutdown signals,
// instantiated once for every user (apart from the requests and answers:
// each file stays short to compile).
#include "oskavel-rt-core/src/driver/event_driven/messages.h"

template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::SchedulerEvent>;
template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::ShutdownSignal>;
