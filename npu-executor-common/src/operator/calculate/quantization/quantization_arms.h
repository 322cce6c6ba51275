// The arms of the quantisation kinds (Quantize, Dequantize, Requantize,
// LowLevelRequantize), all one requantisation with the kind's clipping, and
// of Cast, which widens raw element values between fixed pairs of types.
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"

namespace npu_executor {

// Quantize and Dequantize: the input requantised into the output's type,
// without clipping.
template <typename K>
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_quantize(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
extern template npu_utils::Result<npu_ir_common::Buffer> calculate_quantize<npu_ir::op::Quantize>(
    const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
extern template npu_utils::Result<npu_ir_common::Buffer> calculate_quantize<npu_ir::op::Dequantize>(
    const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);

// Requantize and LowLevelRequantize: the same within the record's clipping.
template <typename K>
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_requantize(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
extern template npu_utils::Result<npu_ir_common::Buffer>
calculate_requantize<npu_ir::op::Requantize>(const npu_ir::OperatorOption&,
                                             const npu_ir_common::TensorMap&);
extern template npu_utils::Result<npu_ir_common::Buffer>
calculate_requantize<npu_ir::op::LowLevelRequantize>(const npu_ir::OperatorOption&,
                                                     const npu_ir_common::TensorMap&);

// Int8 -> Int32, packed Int4 -> Int32, Bfloat16, Float8e4m3 and Float8e5m2
// -> Float32, raw values converted (no quantisation parameter applied);
// any other pair fails with "not yet implemented: Cast: ...".
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_cast(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
