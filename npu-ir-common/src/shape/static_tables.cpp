// The fixed axis orders. Function-local statics give each constant its own
// one-time guard: one caller builds it, concurrent first callers wait, and
// later reads are plain loads of immutable data. Each is never destroyed:
// threads may still compute with them while the process exits.
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-utils/src/never_destroyed.h"

namespace npu_ir_common {

namespace {
constexpr Axis N = Axis::Batch;
constexpr Axis H = Axis::Height;
constexpr Axis W = Axis::Width;
constexpr Axis C = Axis::Channel;
constexpr Axis G = Axis::Group;
constexpr Axis Ho = Axis::HeightOuter;
constexpr Axis Wo = Axis::WidthOuter;
constexpr Axis Co = Axis::ChannelOuter;
constexpr Axis No = Axis::BatchOuter;
constexpr Axis Go = Axis::GroupOuter;

std::size_t position_in(const AxisSet& s, Axis a) {
  return s.position_of(a).value();
}
}  // namespace

const AxisSet& NHWC_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, H, W, C});
  return value.get();
}

const AxisSet& NCHW_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, C, H, W});
  return value.get();
}

const AxisSet& CHWN_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{C, H, W, N});
  return value.get();
}

const AxisSet& NHCW_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, H, C, W});
  return value.get();
}

const AxisSet& NHGCW_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, H, G, C, W});
  return value.get();
}

const AxisSet& NHWGC_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, H, W, G, C});
  return value.get();
}

const AxisSet& NGCHW_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, G, C, H, W});
  return value.get();
}

const AxisSet& N_HO_CO_H_W_C_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, Ho, Co, H, W, C});
  return value.get();
}

const AxisSet& N_HO_CO_H_C_W_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, Ho, Co, H, C, W});
  return value.get();
}

const AxisSet& N_CO_HO_C_H_W_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, Co, Ho, C, H, W});
  return value.get();
}

const AxisSet& N_HO_CO_C_H_W_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, Ho, Co, C, H, W});
  return value.get();
}

const AxisSet& N_HO_CO_W_C_H_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, Ho, Co, W, C, H});
  return value.get();
}

const AxisSet& N_HO_CO_W_H_C_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, Ho, Co, W, H, C});
  return value.get();
}

const AxisSet& N_HO_CO_C_W_H_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, Ho, Co, C, W, H});
  return value.get();
}

const AxisSet& N_HO_GO_CO_H_W_C_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{N, Ho, Go, Co, H, W, C});
  return value.get();
}

const AxisSet& HO_GO_CO_NO_WO_W_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{Ho, Go, Co, No, Wo, W});
  return value.get();
}

const AxisSet& HO_GO_WO_W_H_C_AXES() {
  static const npu_utils::NeverDestroyed<AxisSet> value(AxisSet{Ho, Go, Wo, W, H, C});
  return value.get();
}

std::size_t NHWC_NDIM() {
  static const std::size_t value = NHWC_AXES().size();
  return value;
}

std::size_t bias_height_outer_position() {
  return position_in(HO_GO_WO_W_H_C_AXES(), Ho);
}
std::size_t bias_group_outer_position() {
  return position_in(HO_GO_WO_W_H_C_AXES(), Go);
}
std::size_t bias_width_position() {
  return position_in(HO_GO_WO_W_H_C_AXES(), W);
}
std::size_t bias_height_position() {
  return position_in(HO_GO_WO_W_H_C_AXES(), H);
}

}  // namespace npu_ir_common
