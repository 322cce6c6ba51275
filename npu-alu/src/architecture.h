// The chip kind of the process-wide configuration, read where the device's
// arithmetic differs between chip generations. Read on every call (no cache),
// so a scoped configuration takes effect at once.
#pragma once

#include "npu-config/src/architecture_kind.h"

namespace npu_alu {

using npu_config::ArchitectureKind;

// The architecture kind of `npu_config::global_config()`.
ArchitectureKind current_architecture_kind();

}  // namespace npu_alu
