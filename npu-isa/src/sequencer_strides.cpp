// Building sequencer loop strides from axis strides.
#include "npu-isa/src/sequencer_strides.h"

#include <limits>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-isa/src/limit.h"

namespace npu_isa {

npu_utils::Result<SequencerStrides> SequencerStrides::from_innermost(
    std::span<const std::int64_t> strides) {
  if (strides.size() > max_sequencer_entries()) {
    return npu_utils::fail(InsufficientSequencerEntries{strides.size()}.to_string());
  }
  SequencerStrides out;
  for (std::size_t i = 0; i < strides.size(); ++i) {
    if (strides[i] < std::numeric_limits<std::int32_t>::min() ||
        strides[i] > std::numeric_limits<std::int32_t>::max()) {
      return npu_utils::fail(kOutOfRangeConversion);
    }
    out.entries[i] = static_cast<std::int32_t>(strides[i]);
  }
  for (std::size_t i = strides.size(); i < out.entries.size(); ++i) {
    out.entries[i] = static_cast<std::int32_t>(sequencer_zero_fill());
  }
  return out;
}

npu_utils::Result<SequencerStrideEntries> sequencer_strides(std::uint32_t base,
                                                            std::span<const std::int64_t> strides) {
  // Every chip kind has the same entry count; the process-wide configuration
  // is asked for its kind all the same, which stops on an unknown one.
  (void)npu_config::global_config().architecture_kind();
  const std::vector<std::int64_t> innermost(strides.rbegin(), strides.rend());
  return SequencerStrideEntries{TRY(SequencerStrides::from_innermost(innermost)), base};
}

void debug_fmt(npu_utils::Formatter& f, const SequencerStrides& s) {
  npu_utils::DebugTuple(f, "SequencerStrides")
      .field(std::vector<std::int32_t>(s.entries.begin(), s.entries.end()))
      .finish();
}

}  // namespace npu_isa
