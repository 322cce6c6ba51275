// Parameter types that only operators carry (pad pairs, broadcast, resize,
// scatter, depth/space, layout-conversion, transfer-register and activation
// modes, instruction bytes) and the vocabulary every operator record uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/box.h"
#include "npu-ir/src/common/operator/operator_foreign.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-utils/src/ndarray/small_vec.h"

namespace npu_ir {

using npu_ir_common::TensorIndex;

// Two sizes, first then second (a horizontal padding, one axis of `Pad`).
struct PadPair {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  friend bool operator==(const PadPair&, const PadPair&) = default;
};

// How a low-level transpose feeds its broadcast: directly, transposed, or
// through a snoop bitmap tensor of its own.
struct BroadcastDirect {
  friend bool operator==(const BroadcastDirect&, const BroadcastDirect&) = default;
};
struct BroadcastTranspose {
  friend bool operator==(const BroadcastTranspose&, const BroadcastTranspose&) = default;
};
struct BroadcastCustom {
  TensorIndex snoop_bitmap;
  friend bool operator==(const BroadcastCustom&, const BroadcastCustom&) = default;
};
struct BroadcastType : std::variant<BroadcastDirect, BroadcastTranspose, BroadcastCustom> {
  using variant::variant;
  friend bool operator==(const BroadcastType& a, const BroadcastType& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// One item of an einsum operand's broadcast list.
enum class BroadcastMode : std::uint32_t { Broadcast, Directcast };
// Element order of depth-to-space and space-to-depth.
enum class DepthSpaceMode : std::uint32_t { ColumnRowDepth, DepthColumnRow };
enum class CoordinateTransformationMode : std::uint32_t {
  HalfPixel,
  PytorchHalfPixel,
  AlignCorners,
  Asymmetric,
  TfCropAndResize,
};
enum class ResizeMode : std::uint32_t { Nearest, Linear, Cubic };
enum class NearestMode : std::uint32_t { RoundPreferFloor, RoundPreferCeil, Floor, Ceil };
enum class ScatterReduction : std::uint32_t { None, Add, Mul };
// How a sub-model operator (TFLite, ONNX Runtime) converts tensor layouts.
enum class LayoutConversionType : std::uint32_t { Implicit, Transparent, Attribute, Terminate };
// Which half of the tensor register file a command uses.
enum class TrfMode : std::uint32_t { FirstHalf, SecondHalf, Full };
enum class ActivationFunction : std::uint32_t { Gelu };

// The names the compiled-program format gives the same types.
using PaddingPair = PadPair;
using DepthToSpaceMode = DepthSpaceMode;
using ReductionType = ScatterReduction;
using EinsumBroadcast = BroadcastMode;

// A record's short list of tensors, its first four entries held inside the
// record: a program's instruction words name a few inputs each, and a heap
// block per list was half of their decode's allocations.
using TensorIndexList = npu_utils::nd::SmallVec<npu_ir_common::TensorIndex, 4>;

// The instruction words of an `IsaInstruction`: a byte sequence on the wire,
// held as shared byte storage (decoding moves the bytes in, no second copy).
struct InstructionBytes {
  npu_ir_common::Buffer buffer;
};

}  // namespace npu_ir

namespace npu_ir::op {

using npu_ir::ActivationFunction;
using npu_ir::Box;
using npu_ir::BroadcastMode;
using npu_ir::BroadcastType;
using npu_ir::CoordinateTransformationMode;
using npu_ir::DepthSpaceMode;
using npu_ir::InstructionBytes;
using npu_ir::LayoutConversionType;
using npu_ir::NearestMode;
using npu_ir::PadPair;
using npu_ir::ResizeMode;
using npu_ir::ScatterReduction;
using npu_ir::TensorIndexList;
using npu_ir::TrfMode;
using npu_ir_common::Axis;
using npu_ir_common::AxisIndex;
using npu_ir_common::AxisOperations;
using npu_ir_common::AxisTag;
using npu_ir_common::Clipping;
using npu_ir_common::GeneralPadding;
using npu_ir_common::HeightWidth;
using npu_ir_common::LabeledShape;
using npu_ir_common::Padding;
using npu_ir_common::PadValue;
using npu_ir_common::TaggedShape;
using npu_ir_common::TensorIndex;

}  // namespace npu_ir::op

NPU_CODEC_DECLARE(npu_ir::PadPair);
NPU_CODEC_DECLARE(npu_ir::BroadcastType);
NPU_CODEC_DECLARE(npu_ir::BroadcastMode);
NPU_CODEC_DECLARE(npu_ir::DepthSpaceMode);
NPU_CODEC_DECLARE(npu_ir::CoordinateTransformationMode);
NPU_CODEC_DECLARE(npu_ir::ResizeMode);
NPU_CODEC_DECLARE(npu_ir::NearestMode);
NPU_CODEC_DECLARE(npu_ir::ScatterReduction);
NPU_CODEC_DECLARE(npu_ir::LayoutConversionType);
NPU_CODEC_DECLARE(npu_ir::TrfMode);
NPU_CODEC_DECLARE(npu_ir::ActivationFunction);
NPU_CODEC_DECLARE(npu_ir::InstructionBytes);
// Per-axis padding of the general convolutions: begin, end (two u64).
NPU_CODEC_DECLARE(npu_ir_common::GeneralPadding);
