// The channel of an inference run's reports, instantiated once for every user.
#include "oskavel-rt-core/src/driver/event_driven/inference_event.h"

template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::RunEvent>;
