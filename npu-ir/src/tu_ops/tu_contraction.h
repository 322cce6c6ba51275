// `TuContraction`: how one contraction maps onto the twelve levels of the
// tensor unit's data path, from the slice level down to the lat level, each
// with the axes it iterates and which operands carry them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir/src/codec/codec.h"

namespace npu_ir::tu_ops {

struct TuContractionAxis {
  friend bool operator==(const TuContractionAxis&, const TuContractionAxis&) = default;
  npu_ir_common::AxisTag tag;
  std::uint64_t size = 0;
  bool absent_in_input = false;
  bool absent_in_filter = false;
  bool absent_in_output = false;
};

struct TuContraction {
  friend bool operator==(const TuContraction&, const TuContraction&) = default;
  npu_ir_common::ElementType input_element_type{npu_ir_common::ElementKind::Float32};
  npu_ir_common::ElementType output_element_type{npu_ir_common::ElementKind::Float32};
  std::vector<TuContractionAxis> slice;
  std::vector<TuContractionAxis> gat;
  std::vector<TuContractionAxis> outer_acc;
  std::vector<TuContractionAxis> acc;
  std::vector<TuContractionAxis> shift_reuse;
  std::vector<TuContractionAxis> shift_reuse_acc;
  std::vector<TuContractionAxis> feed_reuse;
  std::vector<TuContractionAxis> feed_reuse_acc;
  std::vector<TuContractionAxis> mac_rows;
  std::vector<TuContractionAxis> dpe_reg_tile;
  std::vector<TuContractionAxis> dpe_elementwise;
  std::vector<TuContractionAxis> lat;

  static constexpr std::size_t kLevels = 12;
  // The twelve levels in declaration order, `slice` first.
  std::array<const std::vector<TuContractionAxis>*, kLevels> levels() const;
  // Every axis, level by level, each level in list order.
  std::vector<const TuContractionAxis*> axes() const;
  // The element types on two lines, then a table of the levels.
  std::string text() const;
};

}  // namespace npu_ir::tu_ops

NPU_CODEC_DECLARE(npu_ir::tu_ops::TuContractionAxis);
NPU_CODEC_DECLARE(npu_ir::tu_ops::TuContraction);
