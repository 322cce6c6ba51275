// Second-generation stage records after the adder tree: vector engine, local
// vector reduce tree, cast and compaction, transpose engine and commit unit,
// with their small enumerations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/common/wire/axis_info.h"
#include "npu-ir/src/tu_ops/corvanta/alu_module.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass_quantization.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-utils/src/value_copies.h"

namespace npu_ir::tu_ops::corvanta {

enum class VeOperation : std::uint32_t {
  Identity,
  ContractionByAdd,
  ContractionBySub,
  ContractionByMul,
  ContractionByDiv,
  TuRequantize,
  BiasAdd,
  TuAdd,
  CacheTest,
};
using VectorEngineOperation = VeOperation;

struct OptionRegisterFileSome {
  friend bool operator==(const OptionRegisterFileSome&, const OptionRegisterFileSome&) = default;
  BufferShape register_shape;
  ElementType register_element_type = default_element_type();
};
struct OptionRegisterFile : OptionEnum<OptionRegisterFileSome> {
  NPU_COPIES_OUT_OF_LINE(OptionRegisterFile);
  friend bool operator==(const OptionRegisterFile&, const OptionRegisterFile&) = default;
  using OptionEnum::OptionEnum;
};

struct OptionClipSome {
  friend bool operator==(const OptionClipSome&, const OptionClipSome&) = default;
  std::int8_t clip_min = 0;
  std::int8_t clip_max = 0;
};
struct OptionClip : OptionEnum<OptionClipSome> {
  friend bool operator==(const OptionClip&, const OptionClip&) = default;
  using OptionEnum::OptionEnum;
};

struct OptionVeAluModuleSome {
  friend bool operator==(const OptionVeAluModuleSome&, const OptionVeAluModuleSome&) = default;
  CorvantaAlu corvanta_alu = CorvantaAlu::Tamrel;
};
struct OptionVeAluModule : OptionEnum<OptionVeAluModuleSome> {
  friend bool operator==(const OptionVeAluModule&, const OptionVeAluModule&) = default;
  using OptionEnum::OptionEnum;
};

struct VectorEngine {
  friend bool operator==(const VectorEngine&, const VectorEngine&) = default;
  BufferShape input_shape;
  ElementType element_type = default_element_type();
  OptionRegisterFile register_file;
  VeOperation operation = VeOperation::Identity;
  OptionClip clip;
  OptionQuantizationParameters quantization_parameters;
  OptionVeAluModule corvanta_alu;
  std::uint64_t group_size = 0;
  ExecutionContext context;
  ContextId context_id;

  // The operations that read two operands interleaved in chunks of the
  // input (add, subtract, multiply, divide), and the one that asks whether
  // it has a single operand (BiasAdd).
  bool is_binary_op() const;
  bool is_unary_op() const { return operation == VeOperation::BiasAdd; }
  // `input_shape`, without its last in-slice axis for the binary operations
  // (an error when there is none).
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // The operation over `input` (32-bit words laid out by `input_shape`),
  // with the register-file buffers the operation reads (vector_engine.cpp).
  // Identity shares the input's storage; the others write new words.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input,
      std::optional<std::vector<npu_ir_common::Buffer>> register_buffer) const;
};

enum class LvContractionMode : std::uint32_t { LvAdd, LvAddSat, LvMax, LvMin };
using LocalReduceMode = LvContractionMode;

struct LocalVectorReduceTree {
  friend bool operator==(const LocalVectorReduceTree&, const LocalVectorReduceTree&) = default;
  BufferShape input_shape;
  npu_ir_common::TaggedShape original_shape;
  ElementType element_type = default_element_type();
  LvContractionMode contraction_mode = LvContractionMode::LvAdd;
  ExecutionContext context;
  ContextId context_id;

  // The layout of the stage's output (local_reduce_tree_layout.cpp): the
  // input's partitioning and alignment, no in-slice axes, one untagged tail
  // axis of 1.
  BufferShape output_shape() const;
  // The 32-bit words of `buffer` with those at padding slots of
  // `input_shape` (against `original_shape`) replaced by `fill`.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> mask_invalid_f32(
      const npu_ir_common::Buffer& buffer, float fill) const;
  [[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> mask_invalid_i32(
      const npu_ir_common::Buffer& buffer, std::int32_t fill) const;
  // One value per slice (local_reduce_tree.cpp): the valid words of the
  // slice folded with the contraction mode, each followed by identities up
  // to the tail alignment.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

struct CastCompaction {
  friend bool operator==(const CastCompaction&, const CastCompaction&) = default;
  BufferShape input_shape;
  ElementType output_element_type = default_element_type();
  std::uint64_t compaction_count = 0;
  ExecutionContext context;
  ContextId context_id;

  // The type of the incoming words (cast_compaction.cpp): Float32 for the
  // float outputs, Int32 of unit scale for the integer ones.
  [[nodiscard]] npu_utils::Result<ElementType> input_element_type() const;
  // Input bits over output bits (4 for Int8); 0 for an unsupported output.
  std::uint64_t compaction_ratio() const;
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // Every slice's words cast in groups of `ve_max_access_width` x
  // `compaction_count`, each group padded with zeros to the access width x
  // the ratio; Int4 results are packed two to a byte.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

enum class TransposeOption : std::uint32_t { TransposeNone, SwapLastAxes, SwapFragmentedLastAxes };

struct TransposeEngine {
  friend bool operator==(const TransposeEngine&, const TransposeEngine&) = default;
  TransposeOption option = TransposeOption::TransposeNone;
  BufferShape input_shape;
  BufferShape output_shape;
  ElementType element_type = default_element_type();
  ExecutionContext context;
  ContextId context_id;

  // The last two axes exchanged (after merging the last in-slice axis into
  // the tail for `SwapFragmentedLastAxes`), laid out with the output's tail
  // alignment; 4-bit data come back packed (transpose_engine.cpp).
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

enum class CommitConversion : std::uint32_t {
  NoCommitConversion,
  CommitF32ToBf16,
  CommitF32ToBf16Relu
};

struct CommitUnit {
  friend bool operator==(const CommitUnit&, const CommitUnit&) = default;
  BufferShape input_shape;
  ElementType input_element_type = default_element_type();
  CommitConversion conversion = CommitConversion::NoCommitConversion;
  std::uint64_t valid_count = 0;
  std::uint64_t num_in_slice_axes = 0;
  std::vector<std::uint64_t> axis_order;
  std::vector<PaddingInfo> padding_info_map;
  std::vector<npu_ir::AxisInfo> axis_info_map;
  std::uint64_t output_tail_shape_alignment = 0;
  ExecutionContext execution_context;

  // The commit stage (commit_unit.cpp).
  // Bfloat16 under a conversion, else the input's type.
  ElementType output_element_type() const;
  bool commits_output() const { return output_tail_shape_alignment != 0; }
  [[nodiscard]] npu_utils::Result<std::uint64_t> committed_bytes_per_word() const;
  [[nodiscard]] npu_utils::Result<bool> is_direct() const;
  // The input layout as the committed stream holds it: words cut to their
  // committed bytes, or periods cut to `valid_count` elements.
  [[nodiscard]] npu_utils::Result<BufferShape> committed_input_shape() const;
  [[nodiscard]] npu_utils::Result<std::uint64_t> axis_size(std::uint64_t index) const;
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // Where each element of one committed slice lands in an output slice.
  [[nodiscard]] npu_utils::Result<npu_ir_common::StridedShape> output_layout() const;
  // Places every element of `input` into `output`; on an error `output` is
  // unchanged.
  [[nodiscard]] npu_utils::Result<void> execute(const npu_ir_common::Buffer& input,
                                                npu_ir_common::Buffer& output) const;
  // The same into a new zero-filled tensor of output_shape().
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute_to_tensor(
      const npu_ir_common::Buffer& input) const;
};

// The committed bytes of one piece: a copy under `NoCommitConversion`, else
// each little-endian f32 word as its bf16 (two bytes); a converting piece
// that is no whole number of words is an error.
[[nodiscard]] npu_utils::Result<std::vector<std::byte>> convert_commit_piece(
    CommitConversion conversion, std::span<const std::byte> piece);
// The first `valid` bytes of `chunk`, converted; `valid` beyond the chunk is
// an error.
[[nodiscard]] npu_utils::Result<std::vector<std::byte>> commit_chunk(
    CommitConversion conversion, std::uint64_t valid, std::span<const std::byte> chunk);
// The rectifying conversion: NaN 0x7FC0, anything with the sign bit set or
// subnormal +0, else as npu_alu::f32_to_bf16_bits.
std::uint16_t commit_f32_to_bf16_relu(float x);

}  // namespace npu_ir::tu_ops::corvanta

NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::VeOperation);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionRegisterFile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionClip);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionVeAluModule);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::VectorEngine);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::LvContractionMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::LocalVectorReduceTree);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::CastCompaction);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::TransposeOption);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::TransposeEngine);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::CommitConversion);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::CommitUnit);
