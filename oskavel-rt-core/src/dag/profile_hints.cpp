// Profile hints from profile points.
#include "oskavel-rt-core/src/dag/profile_hints.h"

#include <limits>

namespace oskavel_rt_core::dag {

// Turns each profile point into one device hint, checking it first and stopping at the first that
// does not fit. The list is built mutable and handed out as shared and const, so holders can share
// it without copying.
npu_utils::Result<std::shared_ptr<const std::vector<npu::ProfileHint>>> profile_hints(
    const ProfileInfo& info) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  auto hints = std::make_shared<std::vector<npu::ProfileHint>>();
  hints->reserve(info.points.size());
  for (std::size_t i = 0; i < info.points.size(); ++i) {
    const ProfilePoint& p = info.points[i];
    // Checked before the narrowing casts below, which would otherwise wrap silently: an execution
    // index of 4294967296 would become 0 and point at another execution.
    if (p.kind > 5 || p.pe_index > kMax || p.execution_index > kMax || p.operator_index > kMax)
      return npu_utils::fail("profile point {} ({}, {}, kind {}, {}) does not fit a device hint", i,
                             p.pe_index, p.execution_index, p.kind, p.operator_index);
    npu::ProfileHint hint;
    hint.kind = static_cast<npu::ProfileHint::Kind>(p.kind);
    // A point without a kind id, or with one past the table, keeps the default name and is no
    // error.
    if (p.operator_kind_id && *p.operator_kind_id < info.operator_kinds.size())
      hint.name = info.operator_kinds[*p.operator_kind_id];
    hint.pe_index = static_cast<std::uint32_t>(p.pe_index);
    hint.execution_index = static_cast<std::uint32_t>(p.execution_index);
    hint.instruction_index = static_cast<std::uint32_t>(p.operator_index);
    hints->push_back(std::move(hint));
  }
  return std::shared_ptr<const std::vector<npu::ProfileHint>>(std::move(hints));
}

}  // namespace oskavel_rt_core::dag
