// Second-generation register-file records: loads into the tensor and vector
// register files, writes of results into the tensor register file, and the
// vector-register-file sequencer with its indexers.
#pragma once

#include <cstdint>
#include <vector>

#include "npu-ir/src/tu_ops/corvanta/alu_module.h"
#include "npu-ir/src/tu_ops/corvanta/fetch.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-utils/src/value_copies.h"

namespace npu_ir::tu_ops::corvanta {

struct LoadRegisterFile {
  friend bool operator==(const LoadRegisterFile&, const LoadRegisterFile&) = default;
  FetchNetwork fetch_network;
  WriteToRegisterFile write_to_rf;
  OptionBuffer buffer;

  std::uint64_t rf_offset() const { return write_to_rf.rf_offset; }

  // The register-file loads (register_file_load.cpp).
  // The window of `rf_size` bytes from `data_offset` that the network
  // delivers, written flit by flit into a new zero-filled register file.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

struct LoadTensorRegisterFile {
  friend bool operator==(const LoadTensorRegisterFile&, const LoadTensorRegisterFile&) = default;
  LoadRegisterFile load_register_file;
  std::uint64_t mac_rows = 0;
  ExecutionContext execution_context;

  // Writes the fetched window into the whole tensor register file (all
  // slices), row group by row group; bytes no valid flit reaches keep their
  // value, and on an error the register file is unchanged.
  [[nodiscard]] npu_utils::Result<void> execute(const npu_ir_common::Buffer& input,
                                                npu_ir_common::Buffer& tensor_register_file) const;
};

struct LoadVectorRegisterFile {
  friend bool operator==(const LoadVectorRegisterFile&, const LoadVectorRegisterFile&) = default;
  LoadRegisterFile load_register_file;
};

struct WriteToTensorRegisterFile {
  friend bool operator==(const WriteToTensorRegisterFile&,
                         const WriteToTensorRegisterFile&) = default;
  WriteToRegisterFile write_to_register_file;
  std::uint64_t mac_rows = 0;
};

enum class ReadMode : std::uint32_t { ContiguousRead, BroadcastRead };
using VrfReadMode = ReadMode;

struct VectorRegisterFileIndexer {
  friend bool operator==(const VectorRegisterFileIndexer&,
                         const VectorRegisterFileIndexer&) = default;
  Sequencer sequencer;
  CorvantaAlu indexer_module = CorvantaAlu::Tamrel;
  ReadMode read_mode = ReadMode::ContiguousRead;
  std::vector<TileAxisSize> tile_axis_size;

  const ElementType& element_type() const { return sequencer.element_type; }
  const BufferShape& source_shape() const { return sequencer.source_shape; }

  // The vector-register-file sequencer (vector_register_file_indexer.cpp).
  // Every slice of `input` (the source layout's slice, packed slice after
  // slice) is read in the source's axis order, repeated along the tile axes
  // and, in broadcast reads, every element over one access width, into a
  // new tensor of vrf_output_shape.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

// The layout the sequencer writes: the source's slice axes, then one
// stride-0 axis per tile entry, then in broadcast reads one access width;
// the innermost axes whose volume is the first multiple of the access width
// form the tail.
[[nodiscard]] npu_utils::Result<BufferShape> vrf_output_shape(
    const VectorRegisterFileIndexer& indexer);
// The operand's address in bytes: the projection's base (in elements) times
// the element size, each at most 65535.
[[nodiscard]] npu_utils::Result<std::uint32_t> vrf_tile_bytes(
    const VectorRegisterFileIndexer& indexer);

struct OptionVectorRegisterFileIndexerSome {
  friend bool operator==(const OptionVectorRegisterFileIndexerSome&,
                         const OptionVectorRegisterFileIndexerSome&) = default;
  VectorRegisterFileIndexer indexer;
};
struct OptionVectorRegisterFileIndexer : OptionEnum<OptionVectorRegisterFileIndexerSome> {
  NPU_COPIES_OUT_OF_LINE(OptionVectorRegisterFileIndexer);
  friend bool operator==(const OptionVectorRegisterFileIndexer&,
                         const OptionVectorRegisterFileIndexer&) = default;
  using OptionEnum::OptionEnum;
};

struct VectorRegisterFileSequencer {
  friend bool operator==(const VectorRegisterFileSequencer&,
                         const VectorRegisterFileSequencer&) = default;
  std::vector<OptionVectorRegisterFileIndexer> read_indexer;
  OptionVectorRegisterFileIndexer write_indexer;
};

}  // namespace npu_ir::tu_ops::corvanta

NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::LoadRegisterFile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::LoadTensorRegisterFile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::LoadVectorRegisterFile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::WriteToTensorRegisterFile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ReadMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::VectorRegisterFileIndexer);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionVectorRegisterFileIndexer);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::VectorRegisterFileSequencer);
