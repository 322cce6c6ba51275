// Reads the chip kind through the global configuration seam.
#include "npu-alu/src/architecture.h"

#include "npu-config/src/global_config.h"

namespace npu_alu {

ArchitectureKind current_architecture_kind() {
  return npu_config::global_config().architecture_kind();
}

}  // namespace npu_alu
