// The tensors an operator reads and writes (its input and output lists, in a
// fixed order per kind), and the identity test that lets the executor take
// an operator's output from its first input instead of computing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-isa/src/params.h"
#include "npu-utils/src/error.h"

namespace npu_ir {

using npu_ir_common::TensorIndex;

// Device addresses of tensors, in units of the chip's SRAM access width
// (byte address = address × sram_access_width; every address is below 2^30).
using AddressMap = std::map<TensorIndex, npu_isa::SramAddress>;

// The tensors the operator reads, in its kind's order; absent optional
// tensors are left out. A CorvantaCommandSpec lists its inner command's
// tensors; an inner option of another kind (possible in a decoded program)
// is the error "inner must be CorvantaCommand".
[[nodiscard]] npu_utils::Result<std::vector<TensorIndex>> inputs(const OperatorOption& option);
// The tensors the operator writes, in its kind's order.
[[nodiscard]] npu_utils::Result<std::vector<TensorIndex>> outputs(const OperatorOption& option);

// inputs()[position], or "invalid input index#{position}".
[[nodiscard]] npu_utils::Result<TensorIndex> input(const OperatorOption& option,
                                                   std::size_t position);
// outputs()[position], or "invalid output index#{position}".
[[nodiscard]] npu_utils::Result<TensorIndex> output(const OperatorOption& option,
                                                    std::size_t position);
[[nodiscard]] npu_utils::Result<TensorIndex> input0(const OperatorOption& option);
[[nodiscard]] npu_utils::Result<TensorIndex> output0(const OperatorOption& option);

// Whether the operator leaves its tensor unchanged, so that its output can
// share the first input's buffer. Shapes and element types are looked up in
// `tensors` (a missing tensor is the error "no tensor exists for {}"); a
// tensor missing from `addresses`, or an address that does not convert,
// only selects the kind's fallback answer.
[[nodiscard]] npu_utils::Result<bool> is_identity(const OperatorOption& option,
                                                  const npu_ir_common::TensorMap& tensors,
                                                  const AddressMap& addresses);

}  // namespace npu_ir
