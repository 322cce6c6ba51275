// Chip configurations of every architecture kind, for tests that run an
// operation under each with ScopedGlobalConfig.
#pragma once

#include <array>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"

namespace npu_alu::testing {

// A configuration whose architecture_id gives `kind` (id 1000 for kind 3).
inline npu_config::Config config_of_kind(npu_config::ArchitectureKind kind) {
  npu_config::Config c = *npu_config::Config::from_name("tamrel");
  constexpr std::array<std::uint32_t, 4> ids{0, 1, 2, 1000};
  c.architecture_id = ids[static_cast<std::size_t>(kind)];
  return c;
}

inline constexpr std::array<npu_config::ArchitectureKind, 4> kAllKinds{
    npu_config::ArchitectureKind::Tamrel, npu_config::ArchitectureKind::Corvanta,
    npu_config::ArchitectureKind::TamrelB0, npu_config::ArchitectureKind::Id1000};

}  // namespace npu_alu::testing
