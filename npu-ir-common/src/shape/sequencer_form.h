// The loop description a strided shape becomes for the instruction set's
// sequencer: eight loop sizes and eight strides, innermost first, and the
// base offset.
#pragma once

#include <cstdint>

#include "npu-isa/src/limit.h"
#include "npu-isa/src/sequencer_strides.h"

namespace npu_ir_common {

struct SequencerForm {
  npu_isa::Limit sizes;
  npu_isa::SequencerStrides strides;
  std::uint32_t base = 0;
  friend bool operator==(const SequencerForm&, const SequencerForm&) = default;
};

}  // namespace npu_ir_common
