// The arms that compute nothing: identity kinds hand their input's storage
// on, the kinds the execution entry routes itself cannot arrive, and kinds
// without a calculation refuse with their fixed texts before looking
// anything up.
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"

namespace npu_ir::op {
struct Reshape;
struct Retype;
struct LowLevelRetype;
struct Move;
struct Bridge;
struct Noop;
struct TensorDmaIdentityUsingSramAndScratchPad;
}  // namespace npu_ir::op

namespace npu_executor {

// The `input` tensor's buffer, its storage shared; the `output` is never
// looked up, so a missing output entry does not fail the operator. The
// receiving tensor's own shape and element type give the bytes their new
// meaning. Instantiated for the seven identity kinds only.
template <typename K>
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> share_input(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

extern template npu_utils::Result<npu_ir_common::Buffer> share_input<npu_ir::op::Reshape>(
    const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
extern template npu_utils::Result<npu_ir_common::Buffer> share_input<npu_ir::op::Retype>(
    const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
extern template npu_utils::Result<npu_ir_common::Buffer> share_input<npu_ir::op::LowLevelRetype>(
    const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
extern template npu_utils::Result<npu_ir_common::Buffer> share_input<npu_ir::op::Move>(
    const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
extern template npu_utils::Result<npu_ir_common::Buffer> share_input<npu_ir::op::Bridge>(
    const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
extern template npu_utils::Result<npu_ir_common::Buffer> share_input<npu_ir::op::Noop>(
    const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
extern template npu_utils::Result<npu_ir_common::Buffer>
share_input<npu_ir::op::TensorDmaIdentityUsingSramAndScratchPad>(const npu_ir::OperatorOption&,
                                                                 const npu_ir_common::TensorMap&);

// The kinds the execution entry runs itself (sub-models, sub-graphs,
// commands): a call that reaches the dispatcher with one is a broken
// invariant, "internal error: entered unreachable code".
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> unreachable_route(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// Kinds without a calculation, each with its fixed text.
// "not yet implemented: {kind name}" (Not, Equal, Less, And, ...).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> refuse_not_yet_implemented(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> refuse_isa_instruction(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> refuse_bcq_conv(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> refuse_bcq_linear(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> refuse_virtual_tensor_unit(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> refuse_primitive(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
