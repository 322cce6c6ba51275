// The model counter of the compiler layer, in a file of its own: its header
// and the compiler protocol's both name a `TargetIr`.
#include "oskavel-rt-core/src/driver/event_driven/coord/model_number.h"

#include "oskavel-compiler/src/model/model_id.h"

namespace oskavel_rt_core::driver {

std::uint32_t next_model_number() {
  return oskavel_compiler::next_model_id().value;
}

}  // namespace oskavel_rt_core::driver
