// The channels of a session's messages, instantiated once for every user.
#include "oskavel-rt-core/src/driver/event_driven/messages.h"

template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::OutputItem>;
template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::InferenceRequest>;
template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::SchedulerEvent>;
template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::ShutdownSignal>;
