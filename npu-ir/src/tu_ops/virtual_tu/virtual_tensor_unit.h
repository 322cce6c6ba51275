// The generation-independent virtual tensor unit: a read with padding,
// strides, slides and tiles, an optional dot-product engine with its
// reduction, an optional vector engine, and the write.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir/src/codec/codec.h"

namespace npu_ir::tu_ops::virtual_tu {

using npu_ir_common::AxisTag;
using npu_ir_common::TaggedShape;

// Names one axis and an amount for it. Equality is memberwise, as in the records below, so two
// records are equal only when both axis and size match.
struct Padding {
  friend bool operator==(const Padding&, const Padding&) = default;
  AxisTag axis;
  std::uint64_t size = 0;
};
// A default Stride has step 0, not the neutral 1, so whoever builds one sets the step.
struct Stride {
  friend bool operator==(const Stride&, const Stride&) = default;
  AxisTag axis;
  std::uint64_t step = 0;
};
struct Slide {
  friend bool operator==(const Slide&, const Slide&) = default;
  AxisTag axis;
  std::uint64_t window = 0;
};
struct Tile {
  friend bool operator==(const Tile&, const Tile&) = default;
  AxisTag axis;
  std::uint64_t size = 0;
};

// The four lists are independent of each other: each entry names its own axis, and an empty list
// means no such step. Equality of the vectors depends on order, so the same paddings listed in
// another order compare unequal.
struct Read {
  friend bool operator==(const Read&, const Read&) = default;
  TaggedShape input_shape;
  std::vector<Padding> paddings;
  std::vector<Stride> strides;
  std::vector<Slide> slides;
  std::vector<Tile> tiles;
};

// The underlying type is fixed at 32 bits, and the enumerators count from 0 in the order in which
// the .cpp file lists their names.
enum class ReduceMode : std::uint32_t { Add, Max, Mul };

struct Reduce {
  friend bool operator==(const Reduce&, const Reduce&) = default;
  TaggedShape input_shape;
  std::vector<AxisTag> axes;
  ReduceMode mode = ReduceMode::Add;
};

// The second operand has a Read of its own, with its own input shape, paddings, strides, slides
// and tiles, separate from the read of the enclosing unit.
struct DotProductEngine {
  friend bool operator==(const DotProductEngine&, const DotProductEngine&) = default;
  TaggedShape input_shape;
  Read rhs;
  Reduce reduce;
};

struct VectorEngine {
  friend bool operator==(const VectorEngine&, const VectorEngine&) = default;
  TaggedShape input_shape;
};

struct Write {
  friend bool operator==(const Write&, const Write&) = default;
  TaggedShape input_shape;
};

// An empty dpe or ve means that the stage is absent, which differs from a present stage with
// default contents: the two compare unequal.
struct VirtualTensorUnit {
  friend bool operator==(const VirtualTensorUnit&, const VirtualTensorUnit&) = default;
  TaggedShape input_shape;
  Read read;
  std::optional<DotProductEngine> dpe;
  std::optional<VectorEngine> ve;
  Write write;
};

}  // namespace npu_ir::tu_ops::virtual_tu

namespace npu_ir::tu_ops {
using VirtualTensorUnit = virtual_tu::VirtualTensorUnit;
}  // namespace npu_ir::tu_ops

// These stand at global scope with fully qualified names, after the types are complete. Each one
// has its NPU_CODEC_DEFINE in virtual_tensor_unit.cpp.
NPU_CODEC_DECLARE(npu_ir::tu_ops::virtual_tu::Padding);
NPU_CODEC_DECLARE(npu_ir::tu_ops::virtual_tu::Stride);
NPU_CODEC_DECLARE(npu_ir::tu_ops::virtual_tu::Slide);
NPU_CODEC_DECLARE(npu_ir::tu_ops::virtual_tu::Tile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::virtual_tu::Read);
NPU_CODEC_DECLARE(npu_ir::tu_ops::virtual_tu::ReduceMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::virtual_tu::Reduce);
NPU_CODEC_DECLARE(npu_ir::tu_ops::virtual_tu::DotProductEngine);
NPU_CODEC_DECLARE(npu_ir::tu_ops::virtual_tu::VectorEngine);
NPU_CODEC_DECLARE(npu_ir::tu_ops::virtual_tu::Write);
NPU_CODEC_DECLARE(npu_ir::tu_ops::virtual_tu::VirtualTensorUnit);
