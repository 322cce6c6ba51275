// The calculations behind the binary arithmetic arms, over tensors: the
// floating-point kernel that broadcasts each operand to the output's sizes,
// the quantised 8-bit paths through the device's vector arithmetic, and the
// saturating Int32 path.
#pragma once

#include <cstdint>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div };

// The element operation on both operands, each broadcast (one-sided,
// right-aligned) to the output's sizes: Float32 operands into a Float32
// output (every operation) or a Bfloat16 output (Add only, the f32 sum
// rounded once), Bfloat16 operands into a Bfloat16 output (through f32,
// rounded to nearest even). The caller has checked the type triple; an
// operand of another type gives its view error, one that does not broadcast
// "cannot broadcast an array of shape {} to shape {}".
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> broadcast_binary(
    BinaryOp op, const npu_ir_common::Tensor& lhs, const npu_ir_common::Tensor& rhs,
    const npu_ir_common::Tensor& output);

// The quantised path of Uint8 or Int8 operands into an output of their type
// or (Int8 operands; Add, Sub, Mul) an Int32 output, operands broadcast
// together ("incompatible shapes: {}, {}"). Add and Sub rescale to the
// larger scale; Mul follows the product rule of the configured chip kind;
// Div computes through the divisor's fixed-point reciprocal.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> quantized_binary(
    BinaryOp op, const npu_ir_common::Tensor& lhs, const npu_ir_common::Tensor& rhs,
    const npu_ir_common::Tensor& output);

// Int32 operands (Add, Sub) broadcast one-sided to the output's sizes and
// combined as stored (zero points and the second operand's scale play no
// part) with 32-bit saturation, then rescaled from the first operand's
// quantisation into the output's (Int32 or Int8).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> integer_binary(
    BinaryOp op, const npu_ir_common::Tensor& lhs, const npu_ir_common::Tensor& rhs,
    const npu_ir_common::Tensor& output);

}  // namespace npu_executor
