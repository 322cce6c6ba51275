// Codecs of the virtual tensor unit's records.
#include "npu-ir/src/tu_ops/virtual_tu/virtual_tensor_unit.h"

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/record_layout.h"

using namespace std::string_view_literals;
namespace vt = npu_ir::tu_ops::virtual_tu;

// The fields stand in the order the struct declares them and are named one by one, so a field
// added to the struct must be added here as well. The same holds for the records below.
TU_RECORD(vt::Padding, "Padding", TU_FIELD(vt::Padding, axis), TU_FIELD(vt::Padding, size));
NPU_CODEC_DEFINE(vt::Padding)
TU_RECORD(vt::Stride, "Stride", TU_FIELD(vt::Stride, axis), TU_FIELD(vt::Stride, step));
NPU_CODEC_DEFINE(vt::Stride)
TU_RECORD(vt::Slide, "Slide", TU_FIELD(vt::Slide, axis), TU_FIELD(vt::Slide, window));
NPU_CODEC_DEFINE(vt::Slide)
TU_RECORD(vt::Tile, "Tile", TU_FIELD(vt::Tile, axis), TU_FIELD(vt::Tile, size));
NPU_CODEC_DEFINE(vt::Tile)

TU_RECORD(vt::Read, "Read", TU_FIELD(vt::Read, input_shape), TU_FIELD(vt::Read, paddings),
          TU_FIELD(vt::Read, strides), TU_FIELD(vt::Read, slides), TU_FIELD(vt::Read, tiles));
// The four lists hold the records defined above; input_shape is the only field that is not a list.
NPU_CODEC_DEFINE(vt::Read)

TU_VARIANTS(vt::ReduceMode, "ReduceMode", "Add"sv, "Max"sv, "Mul"sv);
// The names follow the enumerator order of ReduceMode: Add is 0, Max is 1, Mul is 2. A new mode
// goes at the same position in both places.
NPU_CODEC_DEFINE(vt::ReduceMode)

TU_RECORD(vt::Reduce, "Reduce", TU_FIELD(vt::Reduce, input_shape), TU_FIELD(vt::Reduce, axes),
          TU_FIELD(vt::Reduce, mode));
NPU_CODEC_DEFINE(vt::Reduce)

TU_RECORD(vt::DotProductEngine, "DotProductEngine", TU_FIELD(vt::DotProductEngine, input_shape),
          TU_FIELD(vt::DotProductEngine, rhs), TU_FIELD(vt::DotProductEngine, reduce));
// This record nests two others: rhs is a whole Read with its own shape and lists, and reduce is a
// whole Reduce.
NPU_CODEC_DEFINE(vt::DotProductEngine)

TU_RECORD(vt::VectorEngine, "VectorEngine", TU_FIELD(vt::VectorEngine, input_shape));
NPU_CODEC_DEFINE(vt::VectorEngine)

TU_RECORD(vt::Write, "Write", TU_FIELD(vt::Write, input_shape));
NPU_CODEC_DEFINE(vt::Write)

TU_RECORD(vt::VirtualTensorUnit, "VirtualTensorUnit", TU_FIELD(vt::VirtualTensorUnit, input_shape),
          TU_FIELD(vt::VirtualTensorUnit, read), TU_FIELD(vt::VirtualTensorUnit, dpe),
          TU_FIELD(vt::VirtualTensorUnit, ve), TU_FIELD(vt::VirtualTensorUnit, write));
// dpe and ve are optionals in the struct, while read and write are always present.
NPU_CODEC_DEFINE(vt::VirtualTensorUnit)
