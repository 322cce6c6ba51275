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
  for (std::uint32_t t : model.static_tensors) {
    auto address = model.dram_addresses.find(t);
    auto bytes = model.buffers.find(t);
    if (address == model.dram_addresses.end() || bytes == model.buffers.end()) continue;
    auto info = model.tensor_infos.find(t);
    view.constants.push_back(npu::ProgramView::Constant{
        t, bytes->second.bytes(), address->second,
        info == model.tensor_infos.end() ? nullptr : &info->second.shape});
  }
  if (model.profile_info) view.hints = TRY(dag::profile_hints(*model.profile_info));
  return view;
}

}  // namespace oskavel_rt_core::driver
