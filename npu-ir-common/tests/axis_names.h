// Test helper: one- and two-letter names of the axes, for tables of shapes.
#pragma once

#include "npu-ir-common/src/axis/axis.h"

namespace npu_ir_common::testing::axis_names {

inline constexpr Axis N = Axis::Batch, H = Axis::Height, W = Axis::Width, C = Axis::Channel,
                      G = Axis::Group, No = Axis::BatchOuter, Ho = Axis::HeightOuter,
                      Wo = Axis::WidthOuter, Co = Axis::ChannelOuter, Go = Axis::GroupOuter;

}  // namespace npu_ir_common::testing::axis_names
