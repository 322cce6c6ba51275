// The load view of an admitted model.
#include "oskavel-rt-core/src/driver/event_driven/coord/program_view.h"

#include "oskavel-rt-core/src/dag/profile_hints.h"

namespace oskavel_rt_core::driver {

npu_utils::Result<npu::ProgramView> program_view(const dag::ModelEntry& model,
                                                 std::uint64_t areas) {
  npu::ProgramView view;
  view.binary = model.program_binary;
  view.area_count = areas;
  view.area_size = model.dram_usage;
  view.model_id = model.model_id;
  // A constant left out would leave its area's bytes as they were: the
  // device would read stale memory. So each must have all three parts.
  for (std::uint32_t t : model.static_tensors) {
    auto bytes = model.buffers.find(t);
    if (bytes == model.buffers.end()) return npu_utils::fail("no entry found for key");
    auto address = model.dram_addresses.find(t);
    if (address == model.dram_addresses.end()) return npu_utils::fail("invalid ENF: no address");
    auto info = model.tensor_infos.find(t);
    if (info == model.tensor_infos.end()) return npu_utils::fail("no entry found for key");
    view.constants.push_back(
        npu::ProgramView::Constant{t, bytes->second.bytes(), address->second, &info->second.shape});
  }
  if (model.profile_info) view.hints = TRY(dag::profile_hints(*model.profile_info));
  return view;
}

}  // namespace oskavel_rt_core::driver
