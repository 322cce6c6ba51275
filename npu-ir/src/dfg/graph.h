// The graph records of the dataflow levels: `SubGraph` (the nested graph of
// the SubGraph operator kind) and `Graph` (levels dfg and ldfg), which also
// derives its producer and consumer tables when it is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/dfg/operator.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_ir {

using npu_ir_common::TensorIndex;
using npu_ir_common::TensorMap;

struct SubGraph {
  TensorMap tensors;
  std::vector<TensorIndex> inputs;
  std::vector<TensorIndex> outputs;
  std::vector<Operator> operators;
};

// The operator list of a sub-graph as a record of its own.
struct OperatorGroup {
  std::vector<Operator> operators;
};

// Working state of a graph that its encoding does not carry. Empty on every
// load; shared between copies of the graph.
struct GraphAuxiliaryTable {
  std::unordered_map<std::uint64_t, std::uint64_t> entries;
};

class Graph {
 public:
  TensorMap tensors;
  std::vector<TensorIndex> inputs;
  std::vector<TensorIndex> outputs;
  std::vector<Operator> operators;

  Graph();
  // Takes the stored fields and derives the tables from them.
  Graph(TensorMap tensors, std::vector<TensorIndex> inputs, std::vector<TensorIndex> outputs,
        std::vector<Operator> operators);

  // Decodes a graph from the start of `bytes` (later bytes are ignored) and
  // derives its tables.
  [[nodiscard]] static npu_utils::Result<Graph> from_bytes(std::span<const std::uint8_t> bytes);

  // Rebuilds the producer and consumer tables from the operators, e.g. after
  // the stored fields were changed.
  void derive_tables();

  // For each tensor some operator writes: the position of the last operator
  // that lists it among its outputs.
  const std::unordered_map<std::uint64_t, std::size_t>& producers() const { return producers_; }
  // For each tensor read by an operator the graph outputs depend on: the
  // positions of those readers, once per listing.
  const std::unordered_map<std::uint64_t, std::vector<std::size_t>>& consumers() const {
    return consumers_;
  }
  // The positions of the operators the graph outputs depend on.
  const std::unordered_set<std::size_t>& required_operators() const { return required_; }
  const std::shared_ptr<GraphAuxiliaryTable>& auxiliary() const { return auxiliary_; }

 private:
  std::unordered_map<std::uint64_t, std::size_t> producers_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> consumers_;
  std::unordered_set<std::size_t> required_;
  std::shared_ptr<GraphAuxiliaryTable> auxiliary_;
};

// Stored fields only; the derived tables follow from them.
bool operator==(const SubGraph& a, const SubGraph& b);
bool operator==(const Graph& a, const Graph& b);
bool operator==(const OperatorGroup& a, const OperatorGroup& b);

void debug_fmt(npu_utils::Formatter& f, const SubGraph& v);
void debug_fmt(npu_utils::Formatter& f, const Graph& v);
void debug_fmt(npu_utils::Formatter& f, const OperatorGroup& v);

}  // namespace npu_ir

NPU_CODEC_DECLARE(npu_ir::SubGraph);
NPU_CODEC_DECLARE(npu_ir::Graph);
NPU_CODEC_DECLARE(npu_ir::OperatorGroup);
