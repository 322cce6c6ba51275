// The channels of a session's requests and answers, instantiated once for
// every user.
#include "oskavel-rt-core/src/driver/event_driven/messages.h"

template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::OutputItem>;
template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::InferenceRequest>;
