// Codecs of the tensor-creation and copy ATen variants.
#include "npu-ir-common/src/velkops/aten/creation.h"
#include "npu-ir/src/common/aten/aten_codec_entries.h"
#include "npu-ir/src/common/aten/aten_layouts.h"

// Defines the codecs of the creation and copy records and publishes them, together with four
// field-less variants, as one table. The operator codec reads or writes the variant index itself,
// then calls the matching entry for the bytes that follow.
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Arange)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::ArangeStart)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::ArangeStartStep)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Copy_)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::EmptyMemoryFormat)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::EmptyStrided)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::FillScalar)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Full)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::ScalarTensor)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Rand)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Randn)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::ToCopy)

namespace npu_ir::aten_codec {
namespace {

namespace aten = npu_ir_common::aten;

// Noop, Clone, LiftFreshCopy and Alias take their codec from the UnitVariant specialisation and
// add no bytes. The order here is free, since entries are placed by their own index.
constexpr AtenCodecEntry kCreationEntries[] = {
    entry<aten::Noop>(),          entry<aten::Arange>(),
    entry<aten::ArangeStart>(),   entry<aten::ArangeStartStep>(),
    entry<aten::Copy_>(),         entry<aten::EmptyMemoryFormat>(),
    entry<aten::EmptyStrided>(),  entry<aten::FillScalar>(),
    entry<aten::Full>(),          entry<aten::ScalarTensor>(),
    entry<aten::Rand>(),          entry<aten::Randn>(),
    entry<aten::Clone>(),         entry<aten::ToCopy>(),
    entry<aten::LiftFreshCopy>(), entry<aten::Alias>(),
};

}  // namespace

// The span is all that other files see of the table, whose name is local to this one.
std::span<const AtenCodecEntry> creation_codecs() {
  return kCreationEntries;
}

}  // namespace npu_ir::aten_codec
