// The wire codecs of the ATen and primitive operator sets: `AtenOperator`
// (136 variants) and `PrimitiveOperator` (17 variants) with the parameter
// types their fields use. Include this to use them as fields of a wire
// record; the codecs are defined in the .cpp files beside it.
#pragma once

#include "npu-ir-common/src/velkops/aten_operator.h"
#include "npu-ir-common/src/velkops/aten_params.h"
#include "npu-ir-common/src/velkops/aten_variants.h"
#include "npu-ir-common/src/velkops/primitive_operator.h"
#include "npu-ir/src/codec/codec.h"

// ATen operators and their parameter types.
NPU_CODEC_DECLARE(npu_ir_common::AtenOperator);
NPU_CODEC_DECLARE(npu_ir_common::AtenScalar);
NPU_CODEC_DECLARE(npu_ir_common::AtenKind);
NPU_CODEC_DECLARE(npu_ir_common::AtenDevice);
NPU_CODEC_DECLARE(npu_ir_common::TensorOptions);

namespace npu_ir::aten_codec {

// The readers of an ATen operator and of the parameter types its variants
// use; the codecs above read through them, so every field of these types is
// read by them.
[[nodiscard]] codec::DecodeResult<npu_ir_common::AtenOperator> read_aten_operator(codec::Reader& r);
[[nodiscard]] codec::DecodeResult<npu_ir_common::AtenScalar> read_aten_scalar(codec::Reader& r);
[[nodiscard]] codec::DecodeResult<npu_ir_common::TensorOptions> read_tensor_options(
    codec::Reader& r);
[[nodiscard]] codec::DecodeResult<npu_ir_common::AtenKind> read_aten_kind(codec::Reader& r);

}  // namespace npu_ir::aten_codec

// Primitive operators and their reduction kind.
NPU_CODEC_DECLARE(npu_ir_common::PrimitiveOperator);
NPU_CODEC_DECLARE(npu_ir_common::PrimitiveReduceKind);
