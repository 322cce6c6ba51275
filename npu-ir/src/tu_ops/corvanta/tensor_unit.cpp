// Codec of the second-generation tensor-unit stage configuration.
#include "npu-ir/src/tu_ops/corvanta/tensor_unit.h"

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/record_layout.h"

namespace cv = npu_ir::tu_ops::corvanta;

// Lists the fields of the whole tensor-unit configuration for its codec and compiles the record's
// special members. A new stage needs a field in the struct and an entry here; the defaulted copies
// and comparison pick it up by themselves.
TU_RECORD(cv::TensorUnit, "TensorUnit", TU_FIELD(cv::TensorUnit, fetch_sequencer),
          TU_FIELD(cv::TensorUnit, fetch_network),
          TU_FIELD(cv::TensorUnit, load_tensor_register_file),
          TU_FIELD(cv::TensorUnit, operation_unit), TU_FIELD(cv::TensorUnit, global_adder_tree),
          TU_FIELD(cv::TensorUnit, vector_register_file_unit),
          TU_FIELD(cv::TensorUnit, vector_engine),
          TU_FIELD(cv::TensorUnit, local_vector_reduce_tree),
          TU_FIELD(cv::TensorUnit, cast_compaction), TU_FIELD(cv::TensorUnit, transpose_engine),
          TU_FIELD(cv::TensorUnit, commit_unit), TU_FIELD(cv::TensorUnit, output_shape),
          TU_FIELD(cv::TensorUnit, gat_after_ve), TU_FIELD(cv::TensorUnit, context),
          TU_FIELD(cv::TensorUnit, context_id),
          TU_FIELD(cv::TensorUnit, write_to_tensor_register_file));
NPU_CODEC_DEFINE(cv::TensorUnit)

cv::TensorUnit::TensorUnit() = default;
cv::TensorUnit::TensorUnit(const TensorUnit&) = default;
// The noexcept repeats the header's declaration and has to match it. It also lets std::vector move
// these large records when it grows, where it would otherwise copy them.
cv::TensorUnit::TensorUnit(TensorUnit&&) noexcept = default;
cv::TensorUnit& cv::TensorUnit::operator=(const TensorUnit&) = default;
cv::TensorUnit& cv::TensorUnit::operator=(TensorUnit&&) noexcept = default;
cv::TensorUnit::~TensorUnit() = default;
