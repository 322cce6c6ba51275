// The fixed axis orders of the shape model: activation layouts, grouped
// layouts, the lowered-activation layouts and the filter and bias relowering
// orders. Each is built once, on first use from any thread, and then shared
// read-only; callers that need an order of their own clone it.
#pragma once

#include <cstddef>

#include "npu-ir-common/src/axis/axis_set.h"

namespace npu_ir_common {

// Four-axis activation layouts.
const AxisSet& NHWC_AXES();
const AxisSet& NCHW_AXES();
const AxisSet& CHWN_AXES();
const AxisSet& NHCW_AXES();
// Grouped layouts.
const AxisSet& NHGCW_AXES();
const AxisSet& NHWGC_AXES();
const AxisSet& NGCHW_AXES();
// Lowered-activation layouts.
const AxisSet& N_HO_CO_H_W_C_AXES();
const AxisSet& N_HO_CO_H_C_W_AXES();
const AxisSet& N_CO_HO_C_H_W_AXES();
const AxisSet& N_HO_CO_C_H_W_AXES();
const AxisSet& N_HO_CO_W_C_H_AXES();
const AxisSet& N_HO_CO_W_H_C_AXES();
const AxisSet& N_HO_CO_C_W_H_AXES();
const AxisSet& N_HO_GO_CO_H_W_C_AXES();
// The orders into which lowered filters and biases are relowered.
const AxisSet& HO_GO_CO_NO_WO_W_AXES();
const AxisSet& HO_GO_WO_W_H_C_AXES();

// The number of axes of NHWC_AXES (4).
std::size_t NHWC_NDIM();

// Positions in HO_GO_WO_W_H_C_AXES used by bias lowering, looked up in the
// set: HeightOuter 0, GroupOuter 1, Width 3, Height 4.
std::size_t bias_height_outer_position();
std::size_t bias_group_outer_position();
std::size_t bias_width_position();
std::size_t bias_height_position();

}  // namespace npu_ir_common
