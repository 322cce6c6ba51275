// Names of the chip kinds.
#include "npu-config/src/architecture_kind.h"

namespace npu_config {

std::string_view name(ArchitectureKind k) {
  switch (k) {
    case ArchitectureKind::Tamrel:
      return "Tamrel";
    case ArchitectureKind::Corvanta:
      return "Corvanta";
    case ArchitectureKind::TamrelB0:
      return "TamrelB0";
    case ArchitectureKind::Id1000:
      return "Id1000";
  }
  return "?";
}

}  // namespace npu_config
