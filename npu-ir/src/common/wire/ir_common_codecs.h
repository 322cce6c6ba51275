// The wire codecs of the shared tensor vocabulary: axes and axis tags, every
// shape kind, element types with their quantisation parameters, tensors and
// tensor maps, and the layout parameters that operators carry. Include this
// to use any of them as a field of a wire record; the codecs themselves are
// defined in the .cpp files beside it.
#pragma once

#include "npu-ir-common/src/axis/axis.h"
#include "npu-ir-common/src/axis/axis_operation.h"
#include "npu-ir-common/src/axis/axis_size_map.h"
#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/axis/axis_tag_label.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/axis/layout_params.h"
#include "npu-ir-common/src/buffer_type.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/quantization.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/wire/axis_info.h"
#include "npu-ir/src/common/wire/projection.h"

// Axis labels, positions and tags (axis_codecs.cpp): Axis is its 4-byte
// index, AxisIndex one byte, AxisTagLabel a string, AxisTag an enumeration of
// None / Label / LabelStride.
NPU_CODEC_DECLARE(npu_ir_common::Axis);
NPU_CODEC_DECLARE(npu_ir_common::AxisIndex);
NPU_CODEC_DECLARE(npu_ir_common::AxisTagLabel);
NPU_CODEC_DECLARE(npu_ir_common::AxisTag);

// Tagged axis entries and axis-size maps (axis_codecs.cpp).
NPU_CODEC_DECLARE(npu_ir_common::AxisTagSize);
NPU_CODEC_DECLARE(npu_ir_common::AxisTagSizeStride);
NPU_CODEC_DECLARE(npu_ir_common::AxisSizeMap);
NPU_CODEC_DECLARE(npu_ir::AxisInfo);

// Axis re-layout steps and window-operator parameters (layout_param_codecs.cpp).
NPU_CODEC_DECLARE(npu_ir_common::AxisOperation);
NPU_CODEC_DECLARE(npu_ir_common::AxisOperations);
NPU_CODEC_DECLARE(npu_ir_common::Padding);
NPU_CODEC_DECLARE(npu_ir_common::HeightWidth);
NPU_CODEC_DECLARE(npu_ir_common::Clipping);
NPU_CODEC_DECLARE(npu_ir_common::PadValue);

// The shape kinds and the tensor shape that holds one of them
// (shape_codecs.cpp, map_shape_codecs.cpp).
NPU_CODEC_DECLARE(npu_ir_common::FilterLayout);
NPU_CODEC_DECLARE(npu_ir_common::LabeledShape);
NPU_CODEC_DECLARE(npu_ir_common::LoweredActivationShape);
NPU_CODEC_DECLARE(npu_ir_common::LoweredFilterShape);
NPU_CODEC_DECLARE(npu_ir_common::LoweredBiasShape);
NPU_CODEC_DECLARE(npu_ir_common::LoweredTableShape);
NPU_CODEC_DECLARE(npu_ir_common::UnlabeledShape);
NPU_CODEC_DECLARE(npu_ir_common::DynamicShape);
NPU_CODEC_DECLARE(npu_ir::Projection);
NPU_CODEC_DECLARE(npu_ir_common::ProjectionShape);
NPU_CODEC_DECLARE(npu_ir_common::BufferShape);
NPU_CODEC_DECLARE(npu_ir_common::TaggedShape);
NPU_CODEC_DECLARE(npu_ir_common::StridedShape);
NPU_CODEC_DECLARE(npu_ir_common::TensorShape);

// Element types and quantisation parameters (element_type_codecs.cpp).
NPU_CODEC_DECLARE(npu_ir_common::QuantizationParameter);
NPU_CODEC_DECLARE(npu_ir_common::QuantizationInfo);
NPU_CODEC_DECLARE(npu_ir_common::ElementType);

// Tensors, their origins and memory kinds, and tensor maps (tensor_codecs.cpp).
// A tensor's memory kind is encoded as a 4-byte-index option (BufferTypeOption),
// its origin as TensorSources (Some { set of TensorSource } / None / Unknown).
NPU_CODEC_DECLARE(npu_ir_common::BufferType);
NPU_CODEC_DECLARE(npu_ir_common::TensorSource);
NPU_CODEC_DECLARE(npu_ir_common::TensorOrigin);
NPU_CODEC_DECLARE(npu_ir_common::Tensor);
NPU_CODEC_DECLARE(npu_ir_common::TensorIndex);
NPU_CODEC_DECLARE(npu_ir_common::TensorMap);
