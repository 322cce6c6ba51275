// Codecs of the comparison, logic, bitwise and selection ATen variants.
#include "npu-ir-common/src/velkops/aten/comparison.h"
#include "npu-ir/src/common/aten/aten_codec_entries.h"
#include "npu-ir/src/common/aten/aten_layouts.h"

// Supplies the codecs of the six scalar comparisons, which carry a record, and lists them with the
// field-less variants of the family in one table. The operator codec fetches that table through
// comparison_codecs() and files its entries by variant index.
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::NeScalar)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::EqScalar)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::GeScalar)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::LeScalar)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::GtScalar)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::LtScalar)

namespace npu_ir::aten_codec {
namespace {

namespace aten = npu_ir_common::aten;

// The tensor comparisons have no definition above because they are unit variants: NeTensor is only
// its 4-byte index, while NeScalar is followed by its fields. Both kinds still need an entry.
constexpr AtenCodecEntry kComparisonEntries[] = {
    entry<aten::BitwiseNot>(),
    entry<aten::LogicalNot>(),
    entry<aten::LogicalAnd>(),
    entry<aten::LogicalOr>(),
    entry<aten::Isnan>(),
    entry<aten::WhereSelf>(),
    entry<aten::BitwiseAndTensor>(),
    entry<aten::BitwiseOrTensor>(),
    entry<aten::BitwiseXorTensor>(),
    entry<aten::NeScalar>(),
    entry<aten::NeTensor>(),
    entry<aten::EqScalar>(),
    entry<aten::EqTensor>(),
    entry<aten::GeScalar>(),
    entry<aten::GeTensor>(),
    entry<aten::LeScalar>(),
    entry<aten::LeTensor>(),
    entry<aten::GtScalar>(),
    entry<aten::GtTensor>(),
    entry<aten::LtScalar>(),
    entry<aten::LtTensor>(),
    entry<aten::Isinf>(),
};

}  // namespace

std::span<const AtenCodecEntry> comparison_codecs() {
  return kComparisonEntries;
}

}  // namespace npu_ir::aten_codec
