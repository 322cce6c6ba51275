// Codecs of the shape, view, padding and indexing ATen variants.
#include "npu-ir-common/src/velkops/aten/shape_and_index.h"
#include "npu-ir/src/common/aten/aten_codec_entries.h"
#include "npu-ir/src/common/aten/aten_layouts.h"

// Defines the codecs of the shape, padding and indexing records and hands them to the operator
// codec as one table. Every variant of this family carries fields, so the definitions and the
// table name the same 22 records. The two lists have to be kept in step by hand.
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::AsStrided)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Cat)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::ConstantPadNd)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Expand)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::IndexTensor)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Permute)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Repeat)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::SelectInt)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::SliceTensor)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::SliceScatter)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::SqueezeDim)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::SqueezeDims)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Flip)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Unsqueeze)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::View)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::ScatterAdd)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::ScatterReduceTwo)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::IndexSelect)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::Gather)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::ReflectionPad2d)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::ReplicationPad2d)
NPU_VELKOPS_DEFINE_RECORD(npu_ir_common::aten::ReplicationPad3d)

namespace npu_ir::aten_codec {
namespace {

namespace aten = npu_ir_common::aten;

// The two lists fail differently when they drift apart. A record listed here without its
// definition above is declared but not defined, which shows up at link time. A record defined but
// not listed builds, and stops only when gather_codecs() finds its slot empty.
constexpr AtenCodecEntry kShapeAndIndexEntries[] = {
    entry<aten::AsStrided>(),
    entry<aten::Cat>(),
    entry<aten::ConstantPadNd>(),
    entry<aten::Expand>(),
    entry<aten::IndexTensor>(),
    entry<aten::Permute>(),
    entry<aten::Repeat>(),
    entry<aten::SelectInt>(),
    entry<aten::SliceTensor>(),
    entry<aten::SliceScatter>(),
    entry<aten::SqueezeDim>(),
    entry<aten::SqueezeDims>(),
    entry<aten::Flip>(),
    entry<aten::Unsqueeze>(),
    entry<aten::View>(),
    entry<aten::ScatterAdd>(),
    entry<aten::ScatterReduceTwo>(),
    entry<aten::IndexSelect>(),
    entry<aten::Gather>(),
    entry<aten::ReflectionPad2d>(),
    entry<aten::ReplicationPad2d>(),
    entry<aten::ReplicationPad3d>(),
};

}  // namespace

// The table is constant-initialised, so it is ready even if an ATen codec is first used during the
// start-up of another file's static objects.
std::span<const AtenCodecEntry> shape_and_index_codecs() {
  return kShapeAndIndexEntries;
}

}  // namespace npu_ir::aten_codec
