// The grouped graph levels: `ClusteredGraph` (level cdfg, operators in one
// list per cluster) and `GraphIr` (level gir, operators in streams with a
// cluster map).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/dfg/graph.h"
#include "npu-utils/src/error.h"

namespace npu_ir {

struct ClusteredGraph {
  TensorMap tensors;
  std::vector<TensorIndex> inputs;
  std::vector<TensorIndex> outputs;
  std::vector<std::vector<Operator>> subgraphs;
  std::vector<Operator> external_operators;

  // Decodes from the start of `bytes`; later bytes are ignored.
  [[nodiscard]] static npu_utils::Result<ClusteredGraph> from_bytes(
      std::span<const std::uint8_t> bytes);
};

struct GraphIr {
  TensorMap tensors;
  std::vector<TensorIndex> inputs;
  std::vector<TensorIndex> outputs;
  std::vector<std::vector<Operator>> streams;
  std::vector<Operator> external_operators;
  std::vector<std::uint64_t> cluster_map;

  [[nodiscard]] static npu_utils::Result<GraphIr> from_bytes(std::span<const std::uint8_t> bytes);
};

bool operator==(const ClusteredGraph& a, const ClusteredGraph& b);
bool operator==(const GraphIr& a, const GraphIr& b);

void debug_fmt(npu_utils::Formatter& f, const ClusteredGraph& v);
void debug_fmt(npu_utils::Formatter& f, const GraphIr& v);

}  // namespace npu_ir

NPU_CODEC_DECLARE(npu_ir::ClusteredGraph);
NPU_CODEC_DECLARE(npu_ir::GraphIr);
