// Codecs of the activation and softmax ATen variants.
#include "npu-ir-common/src/velkops/aten/activation.h"
#include "npu-ir/src/common/aten/aten_codec_entries.h"
#include "npu-ir/src/common/aten/aten_layouts.h"

// Gathers the codec entries of seven activation operators in one constant table, handed out as a
// span. Five of them also have a record definition here; Relu and Sigmoid appear in the table
// alone.
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::LogSoftmax)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Gelu)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Softmax)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Hardtanh)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::LeakyRelu)

namespace npu_ir::aten_codec {
namespace {

namespace aten = npu_ir_common::aten;

constexpr AtenCodecEntry kActivationEntries[] = {
    entry<aten::LogSoftmax>(), entry<aten::Relu>(),    entry<aten::Gelu>(),
    entry<aten::Sigmoid>(),    entry<aten::Softmax>(), entry<aten::Hardtanh>(),
    entry<aten::LeakyRelu>(),
};

}  // namespace

std::span<const AtenCodecEntry> activation_codecs() {
  // The array has static storage, so the span stays valid after the call returns.
  return kActivationEntries;
}

}  // namespace npu_ir::aten_codec
