// `TensorUnit`: the configuration of every stage of the second-generation
// tensor unit for one pass, the element of the LowLevelTuOps operator's list.
#pragma once

#include <cstdint>

#include "npu-ir/src/tu_ops/corvanta/command.h"

namespace npu_ir::tu_ops::corvanta {

struct TensorUnit {
  // Out of line: copying every stage's record is much code, compiled once in
  // the codec's file instead of in every file that copies one.
  TensorUnit();
  TensorUnit(const TensorUnit&);
  TensorUnit(TensorUnit&&) noexcept;
  TensorUnit& operator=(const TensorUnit&);
  TensorUnit& operator=(TensorUnit&&) noexcept;
  ~TensorUnit();
  friend bool operator==(const TensorUnit&, const TensorUnit&) = default;
  FetchSequencer fetch_sequencer;
  FetchNetwork fetch_network;
  OptionLoadTensorRegisterFile load_tensor_register_file;
  OptionOperationUnit operation_unit;
  OptionGlobalAdderTree global_adder_tree;
  OptionVectorRegisterFileUnit vector_register_file_unit;
  OptionVectorEngine vector_engine;
  OptionLocalVectorReduceTree local_vector_reduce_tree;
  OptionCastCompaction cast_compaction;
  OptionTransposeEngine transpose_engine;
  CommitUnit commit_unit;
  BufferShape output_shape;
  // The global adder tree runs after the vector engine.
  bool gat_after_ve = false;
  ExecutionContext context;
  ContextId context_id;
  OptionWriteToTensorRegisterFile write_to_tensor_register_file;
};

}  // namespace npu_ir::tu_ops::corvanta

namespace npu_ir::tu_ops {
using TensorUnit = corvanta::TensorUnit;
}  // namespace npu_ir::tu_ops

NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::TensorUnit);
