// Codecs of the reduction ATen variants: arg/min/max, sums, means, variances, top-k, non-zero.
#include "npu-ir-common/src/velkops/aten/reduction.h"
#include "npu-ir/src/common/aten/aten_codec_entries.h"
#include "npu-ir/src/common/aten/aten_layouts.h"

// Defines the codecs of the reduction records and exposes them through reduction_codecs(), from
// which the operator codec fills its slots by variant index. Nonzero has no fields, so it appears
// only in the table.
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Argmax)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Argmin)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::MaxDim)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Amax)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::MeanDim)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::MinDim)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Amin)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::SumDimIntList)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::VarDim)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::VarMeanCorrection)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Topk)

namespace npu_ir::aten_codec {
namespace {

namespace aten = npu_ir_common::aten;

// An entry belongs in exactly one family table: listing Topk in a second one would trip the
// duplicate check in gather_codecs(), and leaving it out would trip the check for gaps.
constexpr AtenCodecEntry kReductionEntries[] = {
    entry<aten::Argmax>(),  entry<aten::Argmin>(),
    entry<aten::MaxDim>(),  entry<aten::Amax>(),
    entry<aten::MeanDim>(), entry<aten::MinDim>(),
    entry<aten::Amin>(),    entry<aten::SumDimIntList>(),
    entry<aten::VarDim>(),  entry<aten::VarMeanCorrection>(),
    entry<aten::Nonzero>(), entry<aten::Topk>(),
};

}  // namespace

// Called while the operator codec's table is being built, not for each operator decoded.
std::span<const AtenCodecEntry> reduction_codecs() {
  return kReductionEntries;
}

}  // namespace npu_ir::aten_codec
