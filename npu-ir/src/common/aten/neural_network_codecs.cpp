// Codecs of the neural-network ATen variants: matrix products, convolution, normalisation, pooling,
// upsampling, sampling.
#include "npu-ir-common/src/velkops/aten/neural_network.h"
#include "npu-ir/src/common/aten/aten_codec_entries.h"
#include "npu-ir/src/common/aten/aten_layouts.h"

// Defines how the neural-network records are read, written, printed and compared, then gathers
// them in a table of function pointers. Field order comes from each record's own fields() list, so
// changing that list changes the encoding without an edit here. The operator codec collects the
// table once, on first use, and dispatches through it afterwards.
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::NativeDropout)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Convolution)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::EmbeddingDenseBackward)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::GridSampler2d)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::NativeGroupNorm)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::NativeLayerNorm)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::NativeBatchNorm)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::NativeBatchNormLegitNoStats)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Addmm)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::AdaptiveAvgPool2d)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::AvgPool2d)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::AvgPool2dBackward)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::MaxPool2dWithIndices)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::MaxPool2dWithIndicesBackward)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::MaxPool3dWithIndices)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::UpsampleBilinear2dVec)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::UpsampleNearest2dVec)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Col2im)

namespace npu_ir::aten_codec {
namespace {

namespace aten = npu_ir_common::aten;

// Holds 21 entries for the 18 definitions above; Bmm, Mm and AdaptiveAvgPool2dBackward make up the
// difference, being variants without fields. A new variant with fields needs a declaration in
// aten_layouts.h, a definition above and an entry here.
constexpr AtenCodecEntry kNeuralNetworkEntries[] = {
    entry<aten::NativeDropout>(),
    entry<aten::Bmm>(),
    entry<aten::Convolution>(),
    entry<aten::EmbeddingDenseBackward>(),
    entry<aten::GridSampler2d>(),
    entry<aten::NativeGroupNorm>(),
    entry<aten::NativeLayerNorm>(),
    entry<aten::Mm>(),
    entry<aten::NativeBatchNorm>(),
    entry<aten::NativeBatchNormLegitNoStats>(),
    entry<aten::Addmm>(),
    entry<aten::AdaptiveAvgPool2d>(),
    entry<aten::AdaptiveAvgPool2dBackward>(),
    entry<aten::AvgPool2d>(),
    entry<aten::AvgPool2dBackward>(),
    entry<aten::MaxPool2dWithIndices>(),
    entry<aten::MaxPool2dWithIndicesBackward>(),
    entry<aten::MaxPool3dWithIndices>(),
    entry<aten::UpsampleBilinear2dVec>(),
    entry<aten::UpsampleNearest2dVec>(),
    entry<aten::Col2im>(),
};

}  // namespace

// The array converts to a span that takes its length from the array type, so adding an entry needs
// no count to be updated.
std::span<const AtenCodecEntry> neural_network_codecs() {
  return kNeuralNetworkEntries;
}

}  // namespace npu_ir::aten_codec
